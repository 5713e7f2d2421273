#include "app/support/qml_view.h"

#include <gtest/gtest.h>

#include <QImage>

namespace ostrel {
namespace {

// An icon made into a window that is already shown, as a page's bar makes its icons.
const QByteArray kLateIcon = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Rectangle {
    width: 120
    height: 120
    color: "white"
    Loader {
        objectName: "iconLoader"
        x: 20
        y: 20
        active: false
        sourceComponent: StrokeIcon { name: "search"; color: "black"; size: 64 }
    }
}
)";

int darkPixels(const QImage &image, const QRect &box) {
  int dark = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
  return dark;
}

// A page's first frame draws its icons: one painted from the event loop afterwards would cost a
// whole second frame of the window, the icons popping in after the page.
TEST(StrokeIconTest, PaintsInTheFirstFrameAfterItIsMade) {
  test::QmlView view;
  ASSERT_TRUE(view.loadInline(kLateIcon));
  view.window()->grabWindow();

  view.find("iconLoader")->setProperty("active", true);
  const QImage first = view.window()->grabWindow();
  const qreal ratio = view.window()->effectiveDevicePixelRatio();
  EXPECT_GT(darkPixels(first, QRect(QPoint(20, 20) * ratio, QSize(64, 64) * ratio)), 50);
}

} // namespace
} // namespace ostrel
