#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace ostrel {

// Readies an engine for the app's QML module: the Basic style, the module's
// types (the linker drops their registration from the static library) and its
// import path. Every engine, the app's and each view test's, goes through it.
void prepareQmlEngine(QQmlEngine &engine);

// Loads the top-level window into the engine; returns it, or nullptr when
// the QML failed to load (the engine's warnings say why).
QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine);

} // namespace ostrel
