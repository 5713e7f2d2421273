/*
 * Checks that a task counts as open in the OpenThreads registry while its route is the top of a
 * router's stack, and that a banner for a new comment on it is refused during that time. The
 * marker needs both a task id and a route index before it registers anything, and then follows
 * pushes and pops. The first test uses a registry of its own, the second the process-wide one.
 */
#include "app/page/comments/visible_thread.h"

#include "app/live/comment_banners.h"
#include "app/live/open_threads.h"
#include "app/nav/router.h"
#include "app/page/comments/comments_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A router of its own: its stack is what the marker follows.
struct RouterStack {
  // The root page takes index 0, so the next page pushed gets index 1, the number the first test
  // gives the marker.
  RouterStack() { router.go(QStringLiteral("/")); }
  Router router{[](const QString &location) { return location; }};
};

TEST(VisibleThreadTest, TheTaskIsOpenExactlyWhileItsPageIsOnTop) {
  RouterStack stack;
  OpenThreads threads;
  stack.router.push(QStringLiteral("/logs"));
  {
    VisibleThread marker(stack.router, threads);
    marker.setTaskId(QStringLiteral("T1"));
    EXPECT_FALSE(threads.contains(QStringLiteral("T1"))) << "route still unknown";
    marker.setRouteIndex(1);
    EXPECT_TRUE(threads.contains(QStringLiteral("T1")));

    stack.router.push(QStringLiteral("/logs"));
    EXPECT_FALSE(threads.contains(QStringLiteral("T1")));
    stack.router.pop();
    EXPECT_TRUE(threads.contains(QStringLiteral("T1")));

    // A rebuilt stack (the window's width class changed) keeps the page on top.
    stack.router.setWindowSize(QSizeF(1200, 800));
    stack.router.setWindowSize(QSizeF(600, 800));
    EXPECT_TRUE(threads.contains(QStringLiteral("T1")));

    // Another route: the thread of a page below the top.
    marker.setRouteIndex(0);
    EXPECT_FALSE(threads.contains(QStringLiteral("T1")));
    marker.setRouteIndex(1);
    EXPECT_TRUE(threads.contains(QStringLiteral("T1")));
  }
  // The marker ended with the inner scope, and its destruction must withdraw the id. Router and
  // registry are declared outside, so they outlive it.
  EXPECT_FALSE(threads.contains(QStringLiteral("T1")));
}

class VisibleThreadBannerTest : public CommentsFixture {
protected:
  // This registry outlives the test, so an id left in it would reach later tests.
  void TearDown() override { OpenThreads::instance().remove(kThreadTaskId); }

  struct NoSink final : BannerSink {
    int showBanner(const QString &, const QString &, std::function<void()>,
                   std::chrono::milliseconds) override {
      return 0;
    }
  } sink;
};

TEST_F(VisibleThreadBannerTest, NoBannerForACommentOfTheOpenThread) {
  RouterStack stack;
  CommentBanners banners(
      CommentBannerParts{.localMode = localMode, .openThreads = OpenThreads::instance(), .sink = sink});
  LiveEvent event;
  event.title = QStringLiteral("Анна");
  event.body = QStringLiteral("Смотри");
  event.data.type = QStringLiteral("new_comment");
  event.data.task_id = kThreadTaskId;
  event.data.performer_id = kSeedAnnId;
  // Admitted before any marker exists, so the refusal below can come only from the open thread.
  ASSERT_TRUE(banners.admits(event));

  VisibleThread marker(stack.router, OpenThreads::instance());
  marker.setTaskId(kThreadTaskId);
  marker.setRouteIndex(0);
  EXPECT_FALSE(banners.admits(event));
  stack.router.push(QStringLiteral("/logs"));
  EXPECT_TRUE(banners.admits(event));
}

} // namespace
} // namespace ostrel::test
