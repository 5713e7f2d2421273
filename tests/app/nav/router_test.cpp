/*
 * Checks how a location and a window size become a page, and how a stack of pages reacts to
 * navigation and resizing. The first tests call free functions and the static Router::match, which
 * need no router object: a location, an extra value, the width class and a resolver go in; a page,
 * its parameters and a selection flag come out. The later tests drive a Router through its stack
 * calls and mostly watch its pushed and rebuilt signals. They set a window size before the first
 * go, so the pages start in a known width class.
 */
#include "app/nav/router.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Orientation alone does not decide the class: kSmall is wider than tall yet not wide, while
// 1000x2000 in the first test is taller than wide yet wide.
const QSizeF kWide{1100, 600};
const QSizeF kLandscape{800, 600};
const QSizeF kPortrait{800, 900};
const QSizeF kSmall{700, 500};

// ABC-7 is closed: it lives in the archive.
QString resolveClosedSeven(const QString &location) {
  // A prefix test with a fixed answer, so a query is dropped: "/ABC-7?comment_id=1" would become
  // "/ABC-7/archive".
  return location.startsWith(QStringLiteral("/ABC-7")) ? QStringLiteral("/ABC-7/archive") : location;
}

TEST(Router, WideWindowRule) {
  EXPECT_TRUE(isWideWindow(kWide));
  EXPECT_TRUE(isWideWindow(kLandscape));
  EXPECT_TRUE(isWideWindow(QSizeF(1000, 2000)));
  EXPECT_FALSE(isWideWindow(kPortrait));
  EXPECT_FALSE(isWideWindow(kSmall));
  EXPECT_FALSE(isWideWindow(QSizeF(720, 720)));
}

TEST(Router, MatchesTheRouteTableInOrder) {
  struct Case {
    QString location;
    bool wide;
    QString page;
    QVariantMap params;
  };
  const QString shell = route_page::kHomeShell;
  // "/login", "/inbox" and "/ABC" are all single segments, so the fixed names must win over the
  // task key. Paired rows show the width at work: narrow "/ABC" opens the board itself, wide
  // "/ABC" opens the shell and hands the location on as initialPath.
  const std::vector<Case> cases{
      {"/login", true, route_page::kLogin, {}},
      {"/intro?replay=1", false, route_page::kIntro, {{"replay", true}}},
      {"/intro?replay=true", false, route_page::kIntro, {{"replay", false}}},
      {"/", true, shell, {{"tab", "tasks"}}},
      {"/personal", false, shell, {{"tab", "settings"}}},
      {"/inbox", true, route_page::kBoard, {{"embedded", false}}},
      {"/bots", false, route_page::kBoard, {{"embedded", false}, {"bots", true}}},
      {"/bots", true, shell, {{"tab", "tasks"}, {"initialPath", "/bots"}}},
      {"/logs", true, route_page::kLogs, {}},
      {"/ABC", true, shell, {{"tab", "tasks"}, {"initialPath", "/ABC"}}},
      {"/ABC", false, route_page::kBoard, {{"taskKey", "ABC"}, {"embedded", false}}},
      {"/ABC-12?comment_id=77", true, shell, {{"tab", "tasks"}, {"initialPath", "/ABC-12?comment_id=77"}}},
      {"/ABC-12?comment_id=77",
       false,
       route_page::kBoard,
       {{"taskKey", "ABC-12"}, {"commentId", "77"}, {"embedded", false}}},
      {"/ABC-7", false, route_page::kArchive, {{"taskKey", "ABC-7"}, {"embedded", false}}},
      {"/ABC-7/archive?comment_id=9",
       false,
       route_page::kArchive,
       {{"taskKey", "ABC-7"}, {"commentId", "9"}, {"embedded", false}}},
      {"/ABC-7/archive", true, shell, {{"tab", "tasks"}, {"initialPath", "/ABC-7/archive"}}},
      {"/%20%20", true, route_page::kProjects, {}},
      {"/a/b/c", false, route_page::kError, {{"location", "/a/b/c"}}},
  };
  for (const Case &c : cases) {
    const RouteMatch match = Router::match(c.location, {}, c.wide, resolveClosedSeven);
    EXPECT_EQ(match.page, c.page) << c.location.toStdString() << " wide " << c.wide;
    // Whole maps are compared, so an unexpected extra parameter fails a case just as a missing one
    // does.
    EXPECT_EQ(match.params, c.params) << c.location.toStdString() << " wide " << c.wide;
  }
}

TEST(Router, TextExtraIsTheBoardsProjectAndOnlyLoginIntroLogsAndErrorsSelectFreely) {
  const RouteMatch board = Router::match("/ABC", QStringLiteral("P-1"), false, resolveClosedSeven);
  EXPECT_EQ(board.params.value("projectId"), "P-1");
  // An extra that is not text adds no key at all, rather than an empty project.
  EXPECT_FALSE(Router::match("/ABC", 5, false, resolveClosedSeven).params.contains("projectId"));

  for (const QString location : {"/login", "/intro", "/logs", "/a/b/c"})
    EXPECT_FALSE(Router::match(location, {}, false, resolveClosedSeven).onlyTopSelection)
        << location.toStdString();
  for (const QString location : {"/", "/personal", "/inbox", "/bots", "/ABC", "/ABC/archive"})
    EXPECT_TRUE(Router::match(location, {}, false, resolveClosedSeven).onlyTopSelection)
        << location.toStdString();
}

TEST(Router, ScreenNames) {
  EXPECT_EQ(screenName("/ABC-12/archive"), "/task/archive");
  EXPECT_EQ(screenName("/ABC-12?comment_id=3"), "/task");
  EXPECT_EQ(screenName("/ABC"), "/ABC");
  // Two hyphens keep this from counting as a task, whereas "/ABC-12" is folded into "/task".
  EXPECT_EQ(screenName("/MY-TEAM-7"), "/MY-TEAM-7");
  EXPECT_EQ(screenName("/"), "/");
}

TEST(Router, StackOperations) {
  Router router(resolveClosedSeven);
  router.setWindowSize(kPortrait);
  int pushed = 0;
  QList<int> rebuiltFrom;
  QObject::connect(&router, &Router::pushed, [&] { ++pushed; });
  QObject::connect(&router, &Router::rebuilt, [&](int from) { rebuiltFrom << from; });

  router.go("/");
  router.push("/ABC");
  router.replaceTop("/XYZ");
  router.push("/XYZ-3");
  EXPECT_EQ(router.topLocation(), "/XYZ-3");
  EXPECT_EQ(pushed, 2);
  // go rebuilds from index 0; replaceTop rebuilds from 1, the index of the page it replaces. The
  // two pushes add nothing here.
  EXPECT_EQ(rebuiltFrom, (QList<int>{0, 1}));

  EXPECT_TRUE(router.pop());
  EXPECT_TRUE(router.pop());
  // The last page cannot be popped, so the stack does not become empty.
  EXPECT_FALSE(router.pop());
  ASSERT_EQ(router.pages().size(), 1);
  EXPECT_EQ(router.pages().constFirst().page, route_page::kHomeShell);
}

TEST(Router, APagePushedByTypeKeepsItsValuesThroughARebuildAndLeavesTheTopLocation) {
  Router router(resolveClosedSeven);
  router.setWindowSize(kPortrait);
  router.go("/");
  router.push("/ABC");
  const QVariantMap params{{"agentId", "a1"}};
  router.pushPage("AgentDetailsPage", params);
  EXPECT_EQ(router.topLocation(), "/ABC");
  ASSERT_EQ(router.pages().size(), 3);
  EXPECT_EQ(router.pages().constLast().page, "AgentDetailsPage");
  EXPECT_EQ(router.pages().constLast().params, params);

  // This crosses the width class, so "/ABC" underneath is matched again while the page above it
  // has no location to match.
  router.setWindowSize(kWide);
  EXPECT_EQ(router.pages().constLast().page, "AgentDetailsPage") << "never matched as a location";
  EXPECT_EQ(router.pages().constLast().params, params);
  EXPECT_TRUE(router.pop());
  EXPECT_EQ(router.topLocation(), "/ABC");
}

TEST(Router, AResizeAcrossTheWidthClassRebuildsFromTheFirstChangedPage) {
  Router router(resolveClosedSeven);
  router.setWindowSize(kPortrait);
  router.go("/");
  router.push("/inbox");
  router.push("/ABC");
  QList<int> rebuiltFrom;
  QObject::connect(&router, &Router::rebuilt, [&](int from) { rebuiltFrom << from; });

  router.setWindowSize(QSizeF(850, 900)); // still portrait and narrow
  EXPECT_TRUE(rebuiltFrom.isEmpty());

  router.setWindowSize(kWide);
  // Indexes 0 and 1 come out the same in both classes; only "/ABC" at index 2 turns from board to
  // shell.
  EXPECT_EQ(rebuiltFrom, QList<int>{2});
  EXPECT_EQ(router.pages().constLast().page, route_page::kHomeShell);
  EXPECT_EQ(router.pages().constLast().params.value("initialPath"), "/ABC");

  router.setWindowSize(kSmall);
  EXPECT_EQ(router.pages().constLast().page, route_page::kBoard);
}

} // namespace
} // namespace ostrel
