#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace ostrel {

// Loads the top-level window into the engine; returns it, or nullptr when
// the QML failed to load (the engine's warnings say why).
QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine);

} // namespace ostrel
