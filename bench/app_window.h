#pragma once

#include "app/main_window.h"
#include "platform/quick_component.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace ostrel::bench {

// Before the application is made: the frames are drawn on this thread, so that a frame is seen
// when it is swapped, offscreen unless a platform is named.
inline void drawFramesOnThisThread() {
  qputenv("QSG_RENDER_LOOP", "basic");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Before the application is made: the app's preferences, replica and logs live under `home`, and
// no Secret Service answers, so the token's copy stays in the preferences, as on a desktop
// without one.
inline void useFreshProfile(const QTemporaryDir &home) {
  for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    qputenv(variable, (home.path() + QLatin1Char('/') + QString::fromLatin1(variable)).toUtf8());
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The app's own window over `engine`, which is prepared as the app prepares its engine, shown at
// that size.
inline std::unique_ptr<QQuickWindow> showAppWindow(QQmlEngine &engine, QSize size) {
  prepareQmlEngine(engine);
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Ostrel/App/kit/qml/AppWindow.qml")));
  std::unique_ptr<QObject> made(createFromReadyComponent(component, {}));
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(made.get()));
  if (!window)
    throw std::runtime_error("no app window: " + component.errorString().toStdString());
  made.release();
  window->resize(size);
  window->show();
  return window;
}

} // namespace ostrel::bench
