#include "app/main_window.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(MainWindow, OpensTitledOstrelAtItsPlaceAndSize) {
  QQmlApplicationEngine engine;
  QQuickWindow *const window = loadMainWindow(engine);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), QStringLiteral("ostrel"));
  EXPECT_EQ(window->geometry(), QRect(10, 10, 1280, 720));
}

} // namespace
} // namespace ostrel
