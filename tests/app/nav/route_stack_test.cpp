#include "app/kit/app_overlay.h"
#include "app/local/local_mode.h"
#include "app/nav/app_navigation.h"
#include "app/nav/router.h"
#include "app/page/home/home_shell_holder.h"
#include "app/token_storage.h"
#include "platform/preferences.h"

#include "app/page/projects/projects_seed.h"
#include "app/support/qml_view.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJSValue>

namespace ostrel {
namespace {

using test::waitUntil;

const QString kRouteTestEmail = QStringLiteral("route-test@example.com");
// The slide of a page, short enough for a test to wait for.
constexpr int kTestTransitionMs = 30;

class RouteStackTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppOverlay::instance().reset();
    // Signed in (a token and the account's replica), so that the projects list in the shell
    // keeps the user on these screens.
    test::runTask(LocalMode::instance().openForBootstrap(kRouteTestEmail));
    // The account has the project the routes name, so its boards load without an alert.
    test::ProjectsSeed seed(*LocalMode::instance().replica(), 1'700'000'000'000);
    seed.members(kRouteTestEmail);
    seed.project(QStringLiteral("P-abc"), QStringLiteral("ABC"), QStringLiteral("Альфа"));
    test::runTask(LocalMode::instance().completeBootstrap(kRouteTestEmail));
    Preferences::instance().setString(kAuthTokenKey, QStringLiteral("route-test-token"));
    router.setWindowSize(QSizeF(800, 900));
    router.go(QStringLiteral("/"));
  }
  void TearDown() override {
    view.reset();
    AppOverlay::instance().reset();
    router.go(QStringLiteral("/"));
    Preferences::instance().remove(kAuthTokenKey);
    LocalMode::instance().deactivate();
  }

  // The app's window at this size, over the router's pages.
  void open(int width, int height) {
    view = std::make_unique<test::QmlView>();
    ASSERT_TRUE(view->loadFile(QStringLiteral("qml/Main.qml")));
    stack = view->find(QStringLiteral("routeStack"));
    ASSERT_TRUE(stack);
    stack->setProperty("transitionDuration", kTestTransitionMs);
    resize(width, height);
  }
  // The offscreen window takes its new size a little later.
  void resize(int width, int height) {
    view->resize(width, height);
    EXPECT_TRUE(waitUntil([&] { return router.windowSize() == QSizeF(width, height); }));
    settle();
  }
  // Waits until no page moves any more.
  void settle() {
    EXPECT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
    QQuickTest::qWaitForPolish(view->window());
  }
  int depth() const { return stack->property("depth").toInt(); }
  // The params of the board or archive on the top page (itself, or in the shell's pane), as
  // "key: value" lines.
  QStringList topParams() const {
    QStringList lines;
    auto *top = qobject_cast<QQuickItem *>(stack->property("currentItem").value<QObject *>());
    if (!top)
      return lines;
    QList<QQuickItem *> boards = view->findAll(QStringLiteral("boardPage"));
    boards += view->findAll(QStringLiteral("archivePage"));
    for (QQuickItem *board : boards) {
      if (board != top && !top->isAncestorOf(board))
        continue;
      QVariant match = board->property("routeMatch");
      const QVariantMap params =
          match.canConvert<RouteMatch>()
              ? match.value<RouteMatch>().params
              : match.value<QJSValue>().toVariant().toMap().value(QStringLiteral("params")).toMap();
      for (auto it = params.cbegin(); it != params.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value().toString();
    }
    return lines;
  }
  QString topPage() const {
    auto *top = stack->property("currentItem").value<QObject *>();
    return top ? top->property("routeMatch").value<RouteMatch>().page : QString();
  }

  Router &router = Router::instance();
  std::unique_ptr<test::QmlView> view;
  QQuickItem *stack = nullptr;
  test::LookRestorer restorer;
};

TEST_F(RouteStackTest, TheWindowSizeDecidesBetweenTheShellAndTheBoardAlone) {
  router.go(QStringLiteral("/ABC"));
  open(800, 900);
  EXPECT_EQ(router.windowSize(), QSizeF(800, 900));
  EXPECT_EQ(router.pages().constFirst().page, QStringLiteral("BoardPage"));
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topPage(), QStringLiteral("BoardPage"));
  EXPECT_TRUE(topParams().contains(QStringLiteral("taskKey: ABC")));

  resize(1100, 600);
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topPage(), QStringLiteral("HomeShell"));
  ASSERT_TRUE(waitUntil([&] { return topParams().contains(QStringLiteral("taskKey: ABC")); }))
      << "the board in the shell's pane";
  EXPECT_TRUE(HomePaneOpener::instance().isSet());

  resize(700, 500);
  EXPECT_EQ(topPage(), QStringLiteral("BoardPage"));
  EXPECT_TRUE(waitUntil([] { return !HomePaneOpener::instance().isSet(); })) << "the shell has gone";
}

TEST_F(RouteStackTest, PushedPagesSlideInCoverTheSelectionAndTheEdgeDragPops) {
  router.go(QStringLiteral("/inbox"));
  open(800, 900);
  QQuickItem *bottom = qobject_cast<QQuickItem *>(stack->property("currentItem").value<QObject *>());
  ASSERT_TRUE(bottom);
  EXPECT_TRUE(bottom->property("isTop").toBool());

  router.push(QStringLiteral("/ABC-12/archive?comment_id=9"));
  settle();
  EXPECT_EQ(depth(), 2);
  EXPECT_EQ(topPage(), QStringLiteral("ArchivePage"));
  EXPECT_TRUE(topParams().contains(QStringLiteral("commentId: 9")));
  EXPECT_FALSE(bottom->property("isTop").toBool()) << "the covered page's text is not selectable";
  QQuickItem *blocker = nullptr;
  for (QQuickItem *child : bottom->childItems())
    if (child->objectName() == QLatin1String("selectionBlocker"))
      blocker = child;
  ASSERT_TRUE(blocker);
  EXPECT_TRUE(blocker->property("enabled").toBool());

  // A drag from the left edge that goes past a third of the width pops.
  QQuickWindow *window = view->window();
  const QPoint start(6, 450);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  for (int step = 1; step <= 12; ++step)
    QTest::mouseMove(window, start + QPoint(step * 30, 0));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(360, 0));
  settle();
  EXPECT_EQ(router.pages().size(), 1);
  EXPECT_EQ(depth(), 1);
  EXPECT_TRUE(bottom->property("isTop").toBool());
  EXPECT_FALSE(blocker->property("enabled").toBool()) << "selection works again";

  // A short drag slides back.
  router.push(QStringLiteral("/logs"));
  settle();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  for (int step = 1; step <= 4; ++step)
    QTest::mouseMove(window, start + QPoint(step * 20, 0));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(80, 0));
  settle();
  EXPECT_EQ(router.pages().size(), 2);
  EXPECT_TRUE(waitUntil([&] {
    auto *top = qobject_cast<QQuickItem *>(stack->property("currentItem").value<QObject *>());
    return top && top->x() == 0;
  }));
}

TEST_F(RouteStackTest, BackButtonAndAStackThatStaysWhereItMatchesAgain) {
  router.go(QStringLiteral("/inbox"));
  open(800, 900);
  router.push(QStringLiteral("/ABC"));
  settle();
  QQuickItem *back = nullptr;
  for (QQuickItem *button : view->findAll(QStringLiteral("backButton")))
    if (button->isVisible())
      back = button;
  ASSERT_TRUE(back);
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                    back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
  settle();
  EXPECT_EQ(router.pages().size(), 1);

  QObject *first = stack->property("currentItem").value<QObject *>();
  router.go(QStringLiteral("/inbox"));
  settle();
  EXPECT_EQ(stack->property("currentItem").value<QObject *>(), first) << "the same page is kept, not rebuilt";
}

TEST_F(RouteStackTest, ScreenshotsOfTheErrorPageAndAPushedArchive) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QString look = QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
      router.go(QStringLiteral("/a/b/c"));
      open(800, 600);
      EXPECT_EQ(topPage(), QStringLiteral("RouteErrorPage"));
      view->screenshot(QStringLiteral("route_error_") + look);
      resize(600, 800);
      router.go(QStringLiteral("/inbox"));
      router.push(QStringLiteral("/ABC-12/archive?comment_id=9"));
      settle();
      view->screenshot(QStringLiteral("route_archive_") + look);
    }
  }
}

} // namespace
} // namespace ostrel
