/*
 * Loads the real IntroPage.qml with an IntroHolder and drives it by clicks, drags and keys,
 * checking the slide index, the dots, the buttons and the route it leaves for. open() sets up the
 * process-wide router as a first showing or a replay, then builds the holder and the page over it,
 * so each call starts a new introduction. The preferences belong to the fixture and last through
 * several open() calls within one test.
 */
#include "app/nav/router.h"
#include "app/page/intro/intro_holder.h"
#include "app/support/qml_view.h"
#include "platform/preferences.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <memory>

namespace ostrel {
namespace {

class IntroView : public ::testing::Test {
protected:
  void open(bool replay) {
    // The page beneath matters in a replay: leaving it must uncover /personal. A first showing
    // lies on the root page and is replaced by /login.
    Router::instance().go(replay ? QStringLiteral("/personal") : QStringLiteral("/"));
    Router::instance().push(replay ? QStringLiteral("/intro?replay=1") : QStringLiteral("/intro"));
    // The old page goes before its holder.
    view.reset();
    holder = std::make_unique<IntroHolder>(preferences, Router::instance(), replay);
    view = std::make_unique<test::QmlView>();
    // The page receives a plain pointer to the holder, and the fixture remains the owner.
    ASSERT_TRUE(view->loadFile(QStringLiteral("page/intro/qml/IntroPage.qml"),
                               {{QStringLiteral("holder"), QVariant::fromValue(holder.get())},
                                {QStringLiteral("width"), 900},
                                {QStringLiteral("height"), 600},
                                {QStringLiteral("nextDuration"), 30}}));
    view->resize(900, 600);
  }
  void click(const QString &objectName) {
    QQuickItem *item = view->find(objectName);
    // Checked for existence and visibility first, so a failure names the button instead of ending
    // in a null pointer or a click that hits nothing.
    ASSERT_TRUE(item) << objectName.toStdString();
    ASSERT_TRUE(item->isVisible()) << objectName.toStdString();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // A finger-like drag from right to left across the pager.
  void swipeLeft() {
    QWindow *window = view->window();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(700, 250));
    // Fifteen moves 40 pixels apart with a short pause before each. The pager thus sees a
    // continuous drag of 580 pixels from 700 to 120 and not one jump.
    for (int x = 680; x >= 120; x -= 40) {
      QTest::qWait(8);
      QTest::mouseMove(window, QPoint(x, 250));
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(120, 250));
  }
  bool visible(const QString &objectName) const {
    QQuickItem *item = view->find(objectName);
    return item && item->isVisible();
  }
  // The current slide's dot is 20 wide and the others 8, so the list of widths tells which slide
  // the dots point to.
  QList<qreal> dotWidths() const {
    QList<qreal> widths;
    for (QQuickItem *dot : view->findAll(QStringLiteral("introDot")))
      widths << dot->width();
    return widths;
  }

  test::LookRestorer look;
  MemoryPreferences preferences;
  // Declared before the view: members are destroyed in reverse order, so the page goes while its
  // holder still exists.
  std::unique_ptr<IntroHolder> holder;
  std::unique_ptr<test::QmlView> view;
};

TEST_F(IntroView, ScreenshotsOfEverySlideInBothLanguagesAndThemes) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QString look =
          QString::fromLatin1(ru ? "ru" : "en") + QString::fromLatin1(dark ? "_dark" : "_light");
      open(false);
      // No test here calls start(), and building the holder does not write the mark, so it must
      // come from loading the page.
      EXPECT_EQ(preferences.getBool(kIntroShownKey), true);
      for (int slide = 0; slide < 4; ++slide) {
        ASSERT_TRUE(test::waitUntil([&] { return holder->index() == slide; })) << slide;
        // The index changes at once but the dot grows gradually, so the picture waits for the full
        // width. value() gives 0 for a missing dot, where at() would assert.
        ASSERT_TRUE(test::waitUntil([&] { return dotWidths().value(slide) == 20; }));
        // The drawings' canvases paint on the frame after they are shown.
        QTest::qWait(80);
        view->screenshot(QStringLiteral("intro_slide%1_").arg(slide + 1) + look);
        if (slide == 0) {
          EXPECT_TRUE(visible(QStringLiteral("introLogo"))) << "the sign-in screen's logo";
        }
        // Slides 0 to 2 offer Skip and Next, slide 3 only Start.
        EXPECT_EQ(visible(QStringLiteral("introSkip")), slide < 3);
        EXPECT_EQ(visible(QStringLiteral("introNext")), slide < 3);
        EXPECT_EQ(visible(QStringLiteral("introStart")), slide == 3);
        // The last slide has no Next button, and the click helper would fail on a hidden one.
        if (slide < 3)
          click(QStringLiteral("introNext"));
      }
      open(true);
      QTest::qWait(80);
      view->screenshot(QStringLiteral("intro_replay_") + look);
    }
  }
}

TEST_F(IntroView, NextMovesOneSlideAndTheDotsFollow) {
  open(false);
  // The first dot is wide from the beginning, with no wait needed.
  EXPECT_EQ(dotWidths(), QList<qreal>({20, 8, 8, 8}));
  click(QStringLiteral("introNext"));
  ASSERT_TRUE(test::waitUntil([&] { return holder->index() == 1; }));
  ASSERT_TRUE(test::waitUntil([&] { return dotWidths() == QList<qreal>({8, 20, 8, 8}); }));
}

TEST_F(IntroView, SwipingToTheLastSlideShowsGetStartedWithoutSkip) {
  open(false);
  for (int slide = 1; slide < 4; ++slide) {
    swipeLeft();
    // Each swipe must move exactly one slide and settle before the next begins; otherwise the
    // following drag would start in the middle of a transition.
    ASSERT_TRUE(test::waitUntil([&] { return holder->index() == slide; })) << slide;
  }
  ASSERT_TRUE(test::waitUntil([&] { return visible(QStringLiteral("introStart")); }));
  EXPECT_FALSE(visible(QStringLiteral("introSkip")));
  EXPECT_FALSE(visible(QStringLiteral("introNext")));
  click(QStringLiteral("introStart"));
  EXPECT_EQ(Router::instance().topLocation(), QStringLiteral("/login"));
  // A single page means that neither the introduction nor the root page is left under the sign-in
  // screen.
  EXPECT_EQ(Router::instance().pages().size(), 1);
}

TEST_F(IntroView, SkipLeavesForSignInAndInAReplayForSettings) {
  open(false);
  click(QStringLiteral("introSkip"));
  EXPECT_EQ(Router::instance().topLocation(), QStringLiteral("/login"));
  EXPECT_EQ(Router::instance().pages().size(), 1);

  open(true);
  click(QStringLiteral("introSkip"));
  EXPECT_EQ(Router::instance().topLocation(), QStringLiteral("/personal"));
  EXPECT_EQ(Router::instance().pages().size(), 1);
}

TEST_F(IntroView, BackIsRefusedOutsideAReplay) {
  open(false);
  // Escape acts as back. Outside a replay the introduction stays on top, in a replay the same key
  // leads to the settings.
  QTest::keyClick(view->window(), Qt::Key_Escape);
  EXPECT_EQ(Router::instance().topLocation(), QStringLiteral("/intro"));
  open(true);
  QTest::keyClick(view->window(), Qt::Key_Escape);
  EXPECT_EQ(Router::instance().topLocation(), QStringLiteral("/personal"));
}

} // namespace
} // namespace ostrel
