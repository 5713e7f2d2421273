/*
 * Finds the first visible top-level Qt Quick window that has a QML engine, which callers need to
 * create their components.
 */
#include "platform/quick_window.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

namespace ostrel {

QQuickWindow *visibleQuickWindow() {
  for (QWindow *window : QGuiApplication::topLevelWindows()) {
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (quick && quick->isVisible() && qmlEngine(quick))
      return quick;
  }
  return nullptr;
}

} // namespace ostrel
