/*
 * Drives a real LocalMode and SyncService against a fake app channel and checks which badge
 * numbers the channel is asked to show. Tests write rows into the replica as if pulled from
 * another device, let the event loop run, then compare the whole history of setBadge arguments, so
 * an extra call fails a test just as a wrong number does. The account has to be opened for
 * bootstrap, seeded and completed, in that order, before the unread count can show. Time comes
 * from a manual clock, whose steps place the tasks after the unread epoch.
 */
#include "app/local/app_badge_service.h"

#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "shared/live_socket.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>

#include <chrono>
#include <random>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

const QString kEmail = QStringLiteral("owner@example.com");
const QString kOwner = QStringLiteral("M-owner");
const QString kAnn = QStringLiteral("M-ann");
const QString kOtherDevice = QStringLiteral("0000000b");
constexpr qint64 kStartMs = 1'700'000'000'000;

class AppBadgeServiceTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The setBadge arguments in call order, failed calls included: the tests with a failing channel
  // count their attempts here.
  QList<int> badges() const {
    QList<int> sent;
    for (const FakeAppChannel::Call &call : channel.callsOf(QStringLiteral("setBadge")))
      sent << call.argument.toInt();
    return sent;
  }
  // Lets queued replica changes and sync states arrive.
  static void settle() { runTask(QCoro::sleepFor(5ms)); }

  // Applies `row` as pulled from another device, at the clock's time.
  template <typename Row> void remote(Row row, const char *opType) {
    // The clock stands still between many of these writes, so the growing counter is what gives a
    // later row the higher version.
    row.setVersion({clock.nowMs(), ++counter}, kOtherDevice);
    localMode.replica()->applyRemote({OpFromRow::toOp(row, QLatin1String(opType), kOwner, newUlid())});
  }

  // The owner and Ann share a project, and the account's unread epoch is fixed.
  void seedAccount() {
    Replica &replica = *localMode.replica();
    replica.setMeta(QStringLiteral("owner_member_id"), kOwner);
    for (const auto &[id, name] :
         {std::pair{kOwner, QStringLiteral("Владелец")}, std::pair{kAnn, QStringLiteral("Анна")}}) {
      MemberRow member;
      member.id = id;
      member.kind = QStringLiteral("human");
      member.name = name;
      member.isOwner = id == kOwner;
      remote(member, OpType::setMember);
    }
    ProjectRow project;
    project.id = QStringLiteral("P1");
    project.key = QStringLiteral("ABC");
    project.name = QStringLiteral("Проект");
    project.createdAt = clock.nowMs();
    remote(project, OpType::upsertProject);
    for (const QString &memberId : {kOwner, kAnn}) {
      ProjectMemberRow membership;
      membership.projectId = project.id;
      membership.memberId = memberId;
      membership.role = QStringLiteral("lead");
      remote(membership, OpType::setProjectMember);
    }
    remote(TaskReadRow{}, OpType::markTaskRead);
    // Tasks added next are created 10 ms after the read mark above, which puts them past the epoch
    // and makes them unread.
    clock.advance(10);
  }
  // A task of Ann's made after the epoch: unread for the owner.
  void addUnreadTask(const QString &id) {
    TaskRow task;
    task.id = id;
    task.projectId = QStringLiteral("P1");
    task.projectOrder = 1;
    task.status = QStringLiteral("open");
    task.authorId = kAnn;
    task.title = id;
    task.createdAt = clock.nowMs();
    remote(task, OpType::upsertTask);
    // Moves on so that the next row gets a later creation time and version.
    clock.advance(10);
  }

  // Members are built from top to bottom and destroyed in reverse. localMode needs the directory,
  // the preferences and the clock, and badge needs localMode, sync and the channel, so each stays
  // declared after what it uses.
  QTemporaryDir dir;
  MemoryPreferences preferences;
  ManualClock clock{kStartMs};
  LocalMode localMode{preferences, dir.path(), clock};
  test::FixedTokenProvider tokens;
  AppLog log{std::nullopt};
  LiveSocket socket;
  // Its connect hooks do nothing and no test starts it. It serves as the source of stateChanged,
  // which the tests emit by hand.
  SyncService sync{SyncServiceParts{.localMode = localMode,
                                    .tokens = tokens,
                                    .log = log,
                                    .liveSocket = socket,
                                    .baseUrl = [] { return QString(); },
                                    .connectLiveSocket = [] {},
                                    .startDeviceHub = [] {}}};
  FakeAppChannel channel;
  AppBadgeService badge{localMode, sync, channel};
  qint64 counter = 0;
};

// Until completeBootstrap there is no data API to count with, so the start publishes 0 and T1 and
// T2 change nothing. Completing the first fill brings 2, and T3 then brings 3.
TEST_F(AppBadgeServiceTest, AStartBeforeTheFirstFillPublishes0AndOwnerReadyTheRealCount) {
  runTask(localMode.openForBootstrap(kEmail));
  ASSERT_EQ(localMode.api(), nullptr);
  badge.start();
  settle();
  EXPECT_EQ(badges(), QList<int>{0});

  seedAccount();
  addUnreadTask(QStringLiteral("T1"));
  addUnreadTask(QStringLiteral("T2"));
  settle();
  EXPECT_EQ(badges(), QList<int>{0}) << "no data API yet: still 0, and not sent again";

  runTask(localMode.completeBootstrap(kEmail));
  settle();
  EXPECT_EQ(badges(), (QList<int>{0, 2}));
  addUnreadTask(QStringLiteral("T3"));
  ASSERT_TRUE(waitUntil([&] { return badges().last() == 3; }));

  // Neither a sync state nor a second start may send the 3 again, so the history keeps its three
  // entries.
  emit sync.stateChanged(SyncState{});
  badge.start();
  settle();
  EXPECT_EQ(badges(), (QList<int>{0, 2, 3})) << "an equal count is not sent again";
}

// lastPublished moves only when a call succeeds. Here it stays at -1, so the 0 never counts as
// already shown and goes out once for the start, once for refresh() and once for the sync state,
// with no retries in between.
TEST_F(AppBadgeServiceTest, ARejectingChannelMakesOneFailingCallPerRefresh) {
  channel.setFailing(true);
  badge.start();
  badge.refresh();
  emit sync.stateChanged(SyncState{});
  settle();
  EXPECT_EQ(badges(), (QList<int>{0, 0, 0}));
  EXPECT_EQ(badge.lastPublished(), -1);
  EXPECT_EQ(channel.calls().size(), 3) << "nothing but setBadge";
}

// stop() sends a 0, after which a new task, a sync state and ownerReady all leave the history at
// 1, 0. The next start counts afresh and finds T1 and T2, so what arrived while stopped is not
// lost.
TEST_F(AppBadgeServiceTest, AfterStopThe0StaysUntilTheNextStart) {
  runTask(localMode.openForBootstrap(kEmail));
  seedAccount();
  runTask(localMode.completeBootstrap(kEmail));
  addUnreadTask(QStringLiteral("T1"));
  badge.start();
  settle();
  EXPECT_EQ(badges(), QList<int>{1});

  badge.stop();
  // Checked with no turn of the event loop in between: the 0 is already noted when stop() returns.
  EXPECT_EQ(badge.lastPublished(), 0);
  addUnreadTask(QStringLiteral("T2"));
  emit sync.stateChanged(SyncState{});
  emit localMode.ownerReady();
  settle();
  EXPECT_EQ(badges(), (QList<int>{1, 0}));

  badge.start();
  settle();
  EXPECT_EQ(badges(), (QList<int>{1, 0, 2}));
}

// A page of rows and a sync state with no event loop turn between them have to share one recount.
// Two separate recounts would leave a second 500 in the history.
TEST_F(AppBadgeServiceTest, APulledPageAndASyncStateInOneTurnRecountOnce) {
  runTask(localMode.openForBootstrap(kEmail));
  seedAccount();
  runTask(localMode.completeBootstrap(kEmail));
  channel.setFailing(true);
  badge.start();
  settle();
  ASSERT_EQ(badges(), QList<int>{0});

  std::vector<Op> page;
  for (int i = 0; i < 500; ++i) {
    TaskRow task;
    task.id = QStringLiteral("T%1").arg(i);
    task.projectId = QStringLiteral("P1");
    task.status = QStringLiteral("open");
    task.authorId = kAnn;
    task.title = task.id;
    task.createdAt = clock.nowMs();
    task.setVersion({clock.nowMs(), ++counter}, kOtherDevice);
    page.push_back(OpFromRow::toOp(task, QLatin1String(OpType::upsertTask), kAnn, newUlid()));
  }
  // One applyRemote call for the whole page, unlike remote(), which applies a single row at a
  // time.
  localMode.replica()->applyRemote(std::move(page));
  emit sync.stateChanged(SyncState{});
  // A recount of 500 tasks can outlast a settling pause on a loaded machine.
  ASSERT_TRUE(waitUntil([&] { return badges().size() >= 2; }));
  // Gives a second recount, if one were queued, time to show up before the exact comparison.
  settle();
  // A failing channel leaves every count unpublished, so each recount makes one call.
  EXPECT_EQ(badges(), (QList<int>{0, 500}));
}

// Random writes that move the count, pulled and local, over projects of the account and one of
// Ann's alone: after each the badge, which recounts only the projects a change names, shows the
// whole count.
TEST_F(AppBadgeServiceTest, ARecountOfTheChangedProjectsMatchesTheWholeCount) {
  runTask(localMode.openForBootstrap(kEmail));
  seedAccount();
  runTask(localMode.completeBootstrap(kEmail));
  const QStringList projects = {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")};
  // P1 comes from seedAccount. The owner is put into P2 but not into P3, which has Ann alone until
  // case 1 adds the owner there.
  for (const QString &id : projects.mid(1)) {
    ProjectRow project;
    project.id = id;
    project.key = id;
    project.name = id;
    project.createdAt = clock.nowMs();
    remote(project, OpType::upsertProject);
    ProjectMemberRow membership;
    membership.projectId = id;
    membership.memberId = id == QStringLiteral("P2") ? kOwner : kAnn;
    membership.role = QStringLiteral("lead");
    remote(membership, OpType::setProjectMember);
  }
  badge.start();
  // The constant seed repeats the same draws on each run with the same standard library, so the
  // step number in a failure message leads back to the same write.
  std::mt19937 random(3);
  // Gives 0 to bound - 1: below(3) indexes the three projects and below(10) picks one of T0 to T9.
  const auto below = [&](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
  // Ten ids over 150 steps make the writes hit the same tasks repeatedly, which covers status
  // changes, deletions and a move to another project.
  const auto taskId = [&] { return QStringLiteral("T%1").arg(below(10)); };
  for (int step = 0; step < 150; ++step) {
    clock.advance(10);
    // On average one step in six marks a task read locally, one in six changes the owner's
    // membership, and the other four write a task.
    switch (below(6)) {
    case 0:
      // The drawn task need not exist or belong to the drawn project, so an exception for such a
      // pair is no failure of the test.
      try {
        localMode.api()->markTaskRead(projects.at(below(3)), taskId());
      } catch (const std::exception &) {
      }
      break;
    case 1: {
      ProjectMemberRow role;
      role.projectId = projects.at(below(3));
      role.memberId = kOwner;
      role.role = QStringLiteral("lead");
      // About half of these writes take the owner out of the project and the other half put the
      // owner in.
      role.deleted = below(2) == 0;
      remote(role, OpType::setProjectMember);
      break;
    }
    default: {
      TaskRow task;
      task.id = taskId();
      task.projectId = projects.at(below(3));
      task.status = below(2) ? QStringLiteral("open") : QStringLiteral("closed");
      task.authorId = kAnn;
      task.title = task.id;
      task.createdAt = clock.nowMs();
      task.deleted = below(8) == 0;
      remote(task, OpType::upsertTask);
    }
    }
    // The recount is queued behind the change: waited for, not slept for, on a loaded machine.
    const int total = localMode.api()->unreadTotal();
    // The total comes straight from the data API and not from the badge's own bookkeeping, so a
    // project that a partial recount left out shows up as a difference.
    ASSERT_TRUE(waitUntil([&] { return badge.lastPublished() == total; }))
        << "step " << step << ": the badge shows " << badge.lastPublished() << " of " << total;
  }
}

// A failure of the channel must end inside clearNotifications, since runTask would pass an
// exception on and fail the test. The count of 2 shows that the failing call did reach the
// channel.
TEST(AppBadgeNotifications, ClearingNeverFails) {
  FakeAppChannel channel;
  runTask(AppBadgeService::clearNotifications(channel));
  channel.setFailing(true);
  runTask(AppBadgeService::clearNotifications(channel));
  EXPECT_EQ(channel.callsOf(QStringLiteral("clearNotifications")).size(), 2);
  runTask(AppBadgeService::clearNotifications(AppChannel::instance()));
}

} // namespace
} // namespace ostrel
