#pragma once

#include "app/local/remote_config_store.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

namespace ostrel {

// The frame of the update-only app, showing the update screen for `installedVersion`; null
// when its QML failed to load.
QQuickWindow *loadForceUpdateWindow(QQmlApplicationEngine &engine, const QString &installedVersion);
// Opens the notice's dialog over the window's pages; it goes when it is closed.
void showForcePushDialog(QQuickWindow *window, const RemoteForcePush &notice);

} // namespace ostrel
