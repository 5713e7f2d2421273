/*
 * Checks comment drafts kept in the preferences, the login item switch that goes through the app
 * channel, and usage events without a push service. For the login item, reading turns a failing
 * channel into no answer, while setting lets the error out to the caller.
 */
#include "app/local/comment_draft_store.h"
#include "app/local/mac_life.h"
#include "app/local/ostrel_event.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::runTask;

// Text is stored with its leading spaces and final line break. Only text made of whitespace alone
// counts as blank, and saving that removes the key. T2 shows that one task's draft leaves
// another's alone.
TEST(CommentDrafts, KeptPerTaskAsTypedAndRemovedWhenBlank) {
  MemoryPreferences preferences;
  CommentDraftStore drafts(preferences);
  runTask(drafts.save(QStringLiteral("T1"), QStringLiteral("  отступ и текст\n")));
  runTask(drafts.save(QStringLiteral("T2"), QStringLiteral("other")));
  EXPECT_EQ(preferences.getString(QStringLiteral("comment.draft.T1")), QStringLiteral("  отступ и текст\n"));
  EXPECT_EQ(runTask(drafts.load(QStringLiteral("T1"))), QStringLiteral("  отступ и текст\n"));

  runTask(drafts.save(QStringLiteral("T1"), QStringLiteral(" \n\t ")));
  EXPECT_EQ(runTask(drafts.load(QStringLiteral("T1"))), std::nullopt);
  EXPECT_FALSE(preferences.contains(QStringLiteral("comment.draft.T1")));
  EXPECT_EQ(runTask(drafts.load(QStringLiteral("T2"))), QStringLiteral("other"));
  EXPECT_EQ(runTask(drafts.load(QStringLiteral("T3"))), std::nullopt);
}

TEST(LoginItem, TheStatusIsNoneOnThisHostAndTheSwitchReportsFailures) {
  EXPECT_EQ(runTask(MacLife(AppChannel::instance()).loginItemStatus()), std::nullopt);
  EXPECT_THROW(runTask(MacLife(AppChannel::instance()).loginItemSet(true)), AppChannelError);

  FakeAppChannel channel;
  MacLife life(channel);
  EXPECT_EQ(runTask(life.loginItemStatus()), std::nullopt) << "no boolean answered";
  channel.setLoginItemStatus(true);
  EXPECT_EQ(runTask(life.loginItemStatus()), true);
  runTask(life.loginItemSet(false));
  ASSERT_EQ(channel.callsOf(QStringLiteral("loginItemSet")).size(), 1);
  EXPECT_EQ(channel.callsOf(QStringLiteral("loginItemSet")).first().argument, QVariant(false));
  // The status was set to true above, so the nullopt that follows comes from the failure and not
  // from a missing value.
  channel.setFailing(true);
  EXPECT_EQ(runTask(life.loginItemStatus()), std::nullopt);
  EXPECT_THROW(runTask(life.loginItemSet(true)), AppChannelError);
}

TEST(UsageEvents, NothingIsRecordedWithoutThePushService) {
  EXPECT_FALSE(pushServiceReady());
  // The test passes when this call returns without throwing.
  ostrelEvent();
}

} // namespace
} // namespace ostrel
