/*
 * Loads the main QML file and returns its first root object if that is a window.
 */
#include "app/main_window.h"

namespace ostrel {

QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine) {
  engine.load(QUrl(QStringLiteral("qrc:/Ostrel/App/qml/Main.qml")));
  const auto roots = engine.rootObjects();
  return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
}

} // namespace ostrel
