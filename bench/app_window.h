#pragma once

#include "app/main_window.h"
#include "platform/quick_component.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>

#include <memory>
#include <stdexcept>

namespace ostrel::bench {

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
