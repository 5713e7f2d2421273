// The daemon's inbox reads: a burst of changes is read once; when the read fails, at start it is
// tried again after the pause, in a sweep a refused token ends the bot and any other failure
// waits for the next wake.
#include "daemon_fixture.h"

#include "shared/ostrel_api.h"

#include <deque>

namespace ostrel::test {
namespace {

// The bot's data API whose next inbox reads fail as scripted.
class FlakyInbox final : public LocalOstrel {
public:
  using LocalOstrel::LocalOstrel;

  QCoro::Task<AgentInbox> getAgentInbox(QString watermarkToken) override {
    ++reads;
    if (!failures.empty()) {
      const std::exception_ptr failure = failures.front();
      failures.pop_front();
      std::rethrow_exception(failure);
    }
    AgentInbox inbox = co_await LocalOstrel::getAgentInbox(watermarkToken);
    co_return inbox;
  }

  std::deque<std::exception_ptr> failures;
  int reads = 0;
};

class DaemonInboxTest : public DaemonFixture {
protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    auto flaky = std::make_unique<FlakyInbox>(*replica, kBotId);
    inbox = flaky.get();
    bot = std::move(flaky);
  }

  FlakyInbox *inbox = nullptr;
};

TEST_F(DaemonInboxTest, ABurstOfChangesIsReadInOneSweep) {
  config.dailyRunBudget = 0; // only the inbox is looked at
  startDaemon();
  ASSERT_TRUE(waitLong([&] { return inbox->reads == 2; })); // the catch-up and the first sweep
  // Twenty changes in one turn of the event loop, as a pulled page brings them.
  for (int i = 0; i < 20; ++i)
    runTask(owner->comment(i % 2 ? QStringLiteral("T1") : QStringLiteral("T3"), QStringLiteral("раз")));
  ASSERT_TRUE(waitLong([&] { return daemon->pending().size() == 2; }));
  waitUntil([] { return false; }, std::chrono::milliseconds(50)); // any sweep still to come
  EXPECT_EQ(inbox->reads, 3);
}

// A pulled page brings the owner's 500 comments from the other device as one change.
TEST_F(DaemonInboxTest, APulledPageOfManyCommentsIsReadInOneSweep) {
  config.dailyRunBudget = 0; // only the inbox is looked at
  startDaemon();
  ASSERT_TRUE(waitLong([&] { return inbox->reads == 2; })); // the catch-up and the first sweep
  clock.advance(1000);
  std::vector<Op> page;
  for (int i = 0; i < 500; ++i) {
    CommentRow comment;
    comment.id = newUlid();
    comment.taskId = i % 2 ? QStringLiteral("T1") : QStringLiteral("T3");
    comment.authorId = ownerMemberId;
    comment.message = QStringLiteral("раз %1").arg(i);
    comment.createdAt = clock.nowMs();
    comment.setVersion({clock.nowMs(), ++remoteCounter}, otherDevice);
    page.push_back(OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment), ownerMemberId, newUlid()));
  }
  ASSERT_EQ(replica->applyRemote(std::move(page)).size(), 500u);
  ASSERT_TRUE(waitLong([&] { return daemon->pending().size() == 2; }));
  waitUntil([] { return false; }, std::chrono::milliseconds(50)); // any sweep still to come
  EXPECT_EQ(inbox->reads, 3);
  ASSERT_FALSE(watermarks.isEmpty());
  EXPECT_EQ(watermarks.last(),
            QStringLiteral("hlc:%1:%2:%3").arg(clock.nowMs()).arg(remoteCounter).arg(otherDevice))
      << "the one sweep took the whole page";
}

TEST_F(DaemonInboxTest, AFailedReadAtStartIsTriedAgainUnlessItIsRefused) {
  const struct {
    const char *name;
    std::exception_ptr failure;
    std::optional<QString> line; // the retry line; none: the start fails
  } cases[] = {
      {"server error", std::make_exception_ptr(InternalServerError(QStringLiteral("сеть"))),
       QStringLiteral("инбокс: Внутренняя ошибка сервера: сеть — повторю через 3с")},
      {"plain error", std::make_exception_ptr(OstrelError(QStringLiteral("диск занят"))),
       QStringLiteral("инбокс: диск занят — повторю через 3с")},
      {"refused", std::make_exception_ptr(ForbiddenException(QStringLiteral("токен отозван"))), std::nullopt},
      {"not found", std::make_exception_ptr(NotFoundException(QStringLiteral("бот"))), std::nullopt},
  };
  // The line names the configured poll; the wait itself is the shortened pause.
  config.poll = std::chrono::seconds(3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    logLines.clear();
    inbox->reads = 0;
    inbox->failures = {c.failure};
    makeDaemon();
    if (c.line) {
      runTask(daemon->start());
      EXPECT_GE(inbox->reads, 2);
      EXPECT_TRUE(inbox->failures.empty());
      EXPECT_TRUE(logHas(*c.line));
      EXPECT_TRUE(logHasPrefix(QStringLiteral("Агент Бот слушает")));
    } else {
      EXPECT_THROW(runTask(daemon->start()), DataApiError);
      EXPECT_EQ(inbox->reads, 1);
      EXPECT_FALSE(logHasPrefix(QStringLiteral("инбокс:")));
    }
    runTask(daemon->stop());
  }
}

TEST_F(DaemonInboxTest, ASweepThatFailsWaitsForTheNextWake) {
  config.dailyRunBudget = 0; // only the inbox is looked at
  startDaemon();
  ASSERT_TRUE(waitLong([&] { return inbox->reads == 2; })); // the catch-up and the first sweep
  inbox->failures = {std::make_exception_ptr(OstrelError(QStringLiteral("занято")))};
  ownerSays(QStringLiteral("T1"), QStringLiteral("раз"));
  ASSERT_TRUE(waitLong([&] { return logHas(QStringLiteral("sweep: занято")); }));
  EXPECT_FALSE(fatal);

  ownerSays(QStringLiteral("T1"), QStringLiteral("два"));
  ASSERT_TRUE(waitLong([&] { return daemon->pending().contains(QStringLiteral("ABC-1")); }));
  EXPECT_FALSE(daemon->stopped());
}

TEST_F(DaemonInboxTest, ARefusedTokenInASweepEndsTheBot) {
  startDaemon();
  ASSERT_TRUE(waitLong([&] { return inbox->reads == 2; }));
  inbox->failures = {std::make_exception_ptr(ForbiddenException(QStringLiteral("токен отозван")))};
  ownerSays(QStringLiteral("T1"), QStringLiteral("раз"));
  ASSERT_TRUE(waitLong([&] { return fatal.has_value(); }));
  EXPECT_EQ(*fatal, QStringLiteral("Сервер отклонил токен агента: токен отозван"));
  EXPECT_TRUE(daemon->stopped());
  EXPECT_FALSE(logHasPrefix(QStringLiteral("sweep:")));

  // Stopped: a later change reads nothing and starts nothing.
  const int reads = inbox->reads;
  ownerSays(QStringLiteral("T1"), QStringLiteral("два"));
  EXPECT_FALSE(waitUntil([&] { return inbox->reads > reads; }, std::chrono::milliseconds(200)));
  EXPECT_TRUE(fake.records("start").empty());
}

} // namespace
} // namespace ostrel::test
