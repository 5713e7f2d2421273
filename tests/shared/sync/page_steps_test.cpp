#include "shared/replica/meta_keys.h"
#include "shared/replica/replica_fixture.h"
#include "shared/replica/sqlite.h"
#include "shared/sync/page_steps.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace ostrel {
namespace {

using namespace ostrel::test;
using namespace std::chrono_literals;

class PageStepsTest : public ReplicaFixture {
protected:
  // Another device's page of `count` comments on one task, the same page whenever asked.
  std::vector<Op> page(int count) {
    while (int(m_page.size()) < count) {
      const HlcVersion version{startMs + qint64(m_page.size()) + 1, 0, otherDevice};
      const CommentRow comment = commentRow(QStringLiteral("C%1").arg(m_page.size()), QStringLiteral("T1"),
                                            QStringLiteral("текст"), version);
      m_page.push_back(opOf(comment, OpType::upsertComment, newUlid()));
    }
    return std::vector<Op>(m_page.begin(), m_page.begin() + count);
  }

  static std::optional<QString> cursor(const Replica &replica) { return replica.getMeta(MetaKey::pullSeq); }

  const std::vector<std::pair<QString, QString>> cursorMeta{{MetaKey::pullSeq, QStringLiteral("120")}};

private:
  std::vector<Op> m_page;
};

TEST_F(PageStepsTest, APageAppliesInStepsWithTheEventLoopServedBetweenAndTheCursorInTheLast) {
  auto replica = openReplica();
  std::vector<qsizetype> announced;
  std::vector<std::optional<QString>> cursorAtStep;
  QObject::connect(replica.get(), &Replica::changesApplied, [&](const ReplicaChanges &changes) {
    announced.push_back(changes.size());
    cursorAtStep.push_back(cursor(*replica));
  });
  // Queued before the page: it runs once the first step is done.
  std::optional<qint64> loggedMeanwhile;
  QTimer::singleShot(0, [&] { loggedMeanwhile = loggedOps(*replica); });
  std::vector<size_t> applied;

  EXPECT_TRUE(runTask(applyPageInSteps(
      replica.get(), page(120), cursorMeta, {}, [&](std::vector<Op> ops) { applied.push_back(ops.size()); },
      PageStepSize::fixed(50))));

  EXPECT_EQ(announced, (std::vector<qsizetype>{50, 50, 20}));
  EXPECT_EQ(applied, (std::vector<size_t>{50, 50, 20}));
  EXPECT_EQ(cursorAtStep,
            (std::vector<std::optional<QString>>{std::nullopt, std::nullopt, QStringLiteral("120")}));
  EXPECT_EQ(loggedMeanwhile, 50);
  EXPECT_EQ(loggedOps(*replica), 120);
}

TEST_F(PageStepsTest, APageCommitsWithoutTheFullSyncAndLocalWritesHaveItAgain) {
  auto replica = openReplica();
  const auto syncLevel = [&] { return scalar(*replica, "PRAGMA synchronous"); };
  constexpr qint64 normal = 1;
  constexpr qint64 full = 2;
  ASSERT_EQ(syncLevel(), full);
  std::vector<qint64> atCommit;
  std::vector<qint64> whenTold;
  QObject::connect(replica.get(), &Replica::changesApplied, [&] { atCommit.push_back(syncLevel()); });
  QObject context;
  replica->subscribeBatches(&context, [&](const ReplicaChanges &) { whenTold.push_back(syncLevel()); });

  EXPECT_TRUE(
      runTask(applyPageInSteps(replica.get(), page(120), cursorMeta, {}, {}, PageStepSize::fixed(50))));
  deliverQueuedEvents();

  EXPECT_EQ(atCommit, (std::vector<qint64>{normal, normal, normal}));
  EXPECT_EQ(whenTold, (std::vector<qint64>{full, full, full}));
  EXPECT_EQ(syncLevel(), full);
}

// Each step is timed on a clock that the step's own announcement moves on by the time its
// operations "took".
TEST_F(PageStepsTest, EachStepAppliesAsManyOpsAsTheLastStepsPaceFitsInTheBudget) {
  struct Case {
    const char *name;
    qint64 nsPerOp;
    int pageOps;
    std::vector<qsizetype> steps;
  };
  const std::vector<Case> cases{
      // Up to twice the last step's, then as many as fit in 20 ms.
      {"fast", 100'000, 600, {50, 100, 200, 200, 50}},
      // Down to what fits, never below the least.
      {"slow", 1'000'000, 120, {50, 20, 20, 20, 10}},
      {"slower than the least", 5'000'000, 90, {50, 10, 10, 10, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    auto replica = Replica::open(folder.filePath(QStringLiteral("r.db")), localDevice, clock);
    qint64 now = 0;
    std::vector<qsizetype> steps;
    QObject::connect(replica.get(), &Replica::changesApplied, [&](const ReplicaChanges &changes) {
      steps.push_back(changes.size());
      now += changes.size() * c.nsPerOp;
    });
    const PageStepSize policy{.firstOps = 50, .minOps = 10, .budget = 20ms, .nowNs = [&] { return now; }};

    EXPECT_TRUE(runTask(applyPageInSteps(replica.get(), page(c.pageOps), cursorMeta, {}, {}, policy)));

    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(loggedOps(*replica), c.pageOps);
    EXPECT_EQ(cursor(*replica), QStringLiteral("120"));
  }
}

TEST_F(PageStepsTest, APagePulledAgainAfterACrashBetweenStepsSkipsWhatItAppliedBefore) {
  {
    auto replica = openReplica();
    // The process ends after the first step: nothing after it runs.
    int asked = 0;
    EXPECT_FALSE(
        runTask(applyPageInSteps(replica.get(), page(120), cursorMeta, [&] { return ++asked > 1; })));
    EXPECT_EQ(loggedOps(*replica), kPageStepOps);
  }
  auto replica = openReplica();
  EXPECT_EQ(cursor(*replica), std::nullopt) << "the cursor stays before the page";
  qsizetype announced = 0;
  QObject::connect(replica.get(), &Replica::changesApplied,
                   [&](const ReplicaChanges &changes) { announced += changes.size(); });

  EXPECT_TRUE(runTask(applyPageInSteps(replica.get(), page(120), cursorMeta, {})));

  EXPECT_EQ(announced, 120 - kPageStepOps) << "the first step's operations are known by their op ids";
  EXPECT_EQ(loggedOps(*replica), 120);
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM comment"), 120);
  EXPECT_EQ(cursor(*replica), QStringLiteral("120"));
}

TEST_F(PageStepsTest, AStopOrAClosedReplicaBetweenStepsAppliesNothingMoreAndWritesNoCursor) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "stopped");
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("r.db"));
    auto replica = Replica::open(file, localDevice, clock);
    bool stopped = false;
    QObject context;
    // Both come in the turn after the first step, as a stop or a sign-out would.
    if (close)
      QTimer::singleShot(0, [&] { replica->close(); });
    else
      replica->subscribeBatches(&context, [&](const ReplicaChanges &) { stopped = true; });

    EXPECT_FALSE(runTask(applyPageInSteps(replica.get(), page(120), cursorMeta, [&] { return stopped; })));

    replica.reset();
    auto reopened = Replica::open(file, localDevice, clock);
    EXPECT_EQ(loggedOps(*reopened), kPageStepOps);
    EXPECT_EQ(cursor(*reopened), std::nullopt);
  }
}

// A timer that fell due during a step (the window's next frame, input) runs before the next step:
// with the steps chained by queued calls, the next step ran first and two steps made one turn.
TEST_F(PageStepsTest, ATimerThatFellDueDuringAStepRunsBeforeTheNextStep) {
  auto replica = openReplica();
  QTimer due;
  due.setSingleShot(true);
  due.setInterval(0);
  std::vector<QString> order;
  QObject::connect(&due, &QTimer::timeout, [&] { order.push_back(QStringLiteral("timer")); });

  EXPECT_TRUE(runTask(applyPageInSteps(
      replica.get(), page(3), {}, {},
      [&](std::vector<Op>) {
        order.push_back(QStringLiteral("step"));
        if (order.size() == 1)
          due.start();
      },
      PageStepSize::fixed(1))));

  EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("step"), QStringLiteral("timer"),
                                         QStringLiteral("step"), QStringLiteral("step")}));
}

// While another connection holds the write lock (the log's checkpointer starting the log again,
// which syncs its header), a step waits for it in later turns of the event loop, not in its first
// write.
TEST_F(PageStepsTest, AStepWaitsForTheWriteLockOfAnotherConnectionInLaterTurns) {
  auto replica = openReplica();
  const auto other = openSqliteFile(path());
  other->exec("BEGIN IMMEDIATE");
  QTimer turns;
  turns.setInterval(0);
  int served = 0;
  std::optional<qint64> loggedWhileHeld;
  QObject::connect(&turns, &QTimer::timeout, [&] {
    if (++served == 3) {
      loggedWhileHeld = loggedOps(*replica);
      other->exec("ROLLBACK");
    }
  });
  turns.start();

  EXPECT_TRUE(runTask(applyPageInSteps(replica.get(), page(10), cursorMeta, {})));

  EXPECT_EQ(loggedWhileHeld, 0);
  EXPECT_EQ(loggedOps(*replica), 10);
  EXPECT_EQ(cursor(*replica), QStringLiteral("120"));
}

} // namespace
} // namespace ostrel
