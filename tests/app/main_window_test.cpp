/*
 * Checks the application window from two sides: the real main window, loaded through a QML engine,
 * must carry its title and geometry, and a snippet of inline QML must load into a window and leave
 * a screenshot on disk.
 */
#include "app/main_window.h"

#include "app/support/qml_view.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace ostrel {
namespace {

TEST(MainWindow, OpensTitledOstrelAtItsPlaceAndSize) {
  QQmlApplicationEngine engine;
  QQuickWindow *const window = loadMainWindow(engine);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), QStringLiteral("ostrel"));
  EXPECT_EQ(window->geometry(), QRect(10, 10, 1280, 720));
}

TEST(QmlView, LoadsInlineQmlIntoAnAppWindowAndWritesItsScreenshot) {
  test::QmlView view;
  ASSERT_TRUE(view.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Label { objectName: "label"; text: "Проекты / Projects" }
)"));
  ASSERT_NE(view.find<QQuickItem>(QStringLiteral("label")), nullptr);
  EXPECT_TRUE(view.window()->inherits("QQuickApplicationWindow"));
  const QString path = view.screenshot(QStringLiteral("qml_view_inline"));
  ASSERT_FALSE(path.isEmpty());
  // A missing or unreadable file gives a null image of width 0, so a positive width shows that the
  // picture was written.
  EXPECT_TRUE(QImage(path).width() > 0);
}

} // namespace
} // namespace ostrel
