/*
 * Runs a ProjectsHolder over a local replica in a temporary directory and checks what it loads,
 * shows, reloads and navigates to. The fixture hands the holder callbacks that append to one
 * ordered call list and count loads, so a test can compare the exact sequence of effects. Tests
 * write to the replica through seeds or pulled operations, then wait until the holder has caught
 * up by itself. A replica exists only after signIn() or openForBootstrap(), and the first load
 * needs start(). Sync states reach the holder two ways: it asks for the current one, and it
 * listens to the feed.
 */
#include "app/page/projects/projects_holder.h"

#include "app/local/local_mode.h"
#include "app/page/intro/intro_holder.h"
#include "app/page/projects/projects_seed.h"
#include "app/search/snippet_spans.h"
#include "app/support/model_signals.h"
#include "app/support/recording_feedback.h"
#include "app/support/sync_state_feed.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <random>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");
constexpr auto kShortReload = 150ms;
// Long enough that a loaded machine's pauses between the burst's changes stay inside it.
constexpr auto kBurstReload = 400ms;

class ProjectsHolderTest : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running with a local mode whose directory was
  // never created.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The callbacks capture the fixture and read its members when they are called, so a test can
  // change signedIn, gateFailure or current after the holder is made. The holder must not outlive
  // the fixture; tests keep it in a local variable.
  std::unique_ptr<ProjectsHolder> makeHolder(std::chrono::milliseconds reloadDelay = kShortReload) {
    return std::make_unique<ProjectsHolder>(ProjectsParts{
        .localMode = localMode,
        .getProjects = [this] { return loadProjects(this); },
        .isLoggedIn = [this]() -> QCoro::Task<bool> {
          // The co_return below makes this lambda a coroutine, so the exception is kept in the
          // task and comes out where the holder awaits it, not at the call itself.
          if (gateFailure)
            throw std::runtime_error("хранилище недоступно");
          co_return signedIn;
        },
        .introShown = [this] { return ostrel::introShown(preferences); },
        .requestNotifications = [this]() -> QCoro::Task<> {
          calls << QStringLiteral("requesting notifications");
          co_return;
        },
        .setupNotificationTap = [this] { calls << QStringLiteral("setupNotificationTap"); },
        .navigate =
            [this](const QString &path, bool clearStack, const QVariant &extra) {
              // The flag and the extra value are added only when present: "/login" with a cleared
              // stack gives "navigate /login clearStack", and "/ABC" with the extra "P1" gives
              // "navigate /ABC P1".
              calls << QStringLiteral("navigate ") + path +
                           (clearStack ? QStringLiteral(" clearStack") : QString()) +
                           (extra.isValid() ? QStringLiteral(" ") + extra.toString() : QString());
            },
        .openSearchHit =
            [this](const QString &link, const std::function<void()> &close) {
              // The box is closed before the call is recorded, so a listener to the closing can
              // tell from the list that the navigation has not happened yet.
              close();
              calls << QStringLiteral("open ") + link;
            },
        .syncStates = feed.states(),
        .currentSyncState = [this] { return current; },
        .feedback = feedback,
        .reloadDelay = reloadDelay,
    });
  }
  // A static coroutine keeps its own copy of the pointer in its frame, whereas a coroutine lambda
  // would reach its captures through the lambda object. The count rises before the await, so loads
  // tells how many loads began, not how many ended.
  static QCoro::Task<QList<ProjectView>> loadProjects(ProjectsHolderTest *self) {
    ++self->loads;
    self->calls << QStringLiteral("getProjects");
    co_return co_await self->localMode.api()->getProjects();
  }
  // A signed-in account whose replica knows its owner, with its members.
  void signIn() {
    // Opening for bootstrap gives the replica that seed() writes to, and the members go in before
    // the bootstrap is completed, so the owner's row is already there when it ends.
    runTask(localMode.openForBootstrap(kEmail));
    seed().members(kEmail);
    runTask(localMode.completeBootstrap(kEmail));
    // The first badge count writes the account's unread epoch, a change of its own.
    localMode.api()->unreadEpoch();
  }
  ProjectsSeed seed() {
    // Each call starts 1,000,000 ms after the one before: the first at 1,700,001,000,000, the
    // second at 1,700,002,000,000. Later seeds therefore write later times. The replica is looked
    // up on each call, so after a reset the seed goes to the new one.
    return ProjectsSeed(*localMode.replica(), ++seedCalls * 1'000'000 + 1'700'000'000'000);
  }
  int countOf(const QString &call) const { return int(calls.count(call)); }

  QTemporaryDir dir;
  MemoryPreferences preferences;
  // Declared after the preferences and the directory because it is built from both, and so it is
  // also destroyed before them.
  LocalMode localMode{preferences, dir.path()};
  SyncStateFeed feed;
  // A state with a last sync counts as an engine that has finished a good sweep, so by default the
  // first fill does not appear to be in progress for a signed-in account.
  std::optional<SyncState> current = SyncState{.lastSync = QDateTime::currentDateTimeUtc()};
  RecordingFeedback feedback;
  bool signedIn = true;
  bool gateFailure = false;
  int loads = 0;
  int seedCalls = 0;
  // One list for all the callbacks, in the order they ran; comparing it whole also proves that
  // nothing else was called.
  QStringList calls;
};

TEST_F(ProjectsHolderTest, SignedOutTheGateSendsToTheIntroOrTheSignInScreenAlone) {
  // An empty introShown means the preference is not stored at all, which must lead to the same
  // screen as a stored false.
  struct Case {
    std::optional<bool> introShown;
    QString expected;
  };
  for (const Case &c : {Case{std::nullopt, QStringLiteral("navigate /intro clearStack")},
                        Case{false, QStringLiteral("navigate /intro clearStack")},
                        Case{true, QStringLiteral("navigate /login clearStack")}}) {
    // The cases share one fixture, so the calls and the preference of the previous case are
    // dropped before the next holder starts.
    calls.clear();
    preferences.remove(kIntroShownKey);
    if (c.introShown)
      preferences.setBool(kIntroShownKey, *c.introShown);
    signedIn = false;
    auto holder = makeHolder();
    holder->start();
    // Two calls are the whole run for a signed-out user: the tap setup and one navigation. The
    // comparison below then shows that neither a load nor a notification request took their place.
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; })) << calls.join(u',').toStdString();
    EXPECT_EQ(calls, QStringList({QStringLiteral("setupNotificationTap"), c.expected}));
    EXPECT_FALSE(holder->loaded());
  }
}

TEST_F(ProjectsHolderTest, SignedInItLoadsThenRequestsNotifications) {
  signIn();
  seed().project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("Первый"));
  auto holder = makeHolder();
  holder->start();
  // The request comes last in the sequence, so once it is recorded the load is over and the list
  // can be checked without another wait.
  ASSERT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("requesting notifications")); }));
  EXPECT_EQ(calls, QStringList({QStringLiteral("setupNotificationTap"), QStringLiteral("getProjects"),
                                QStringLiteral("requesting notifications")}));
  ASSERT_TRUE(holder->loaded());
  ASSERT_EQ(holder->rows()->rows().size(), 1);
  EXPECT_EQ(holder->rows()->rows().at(0).key, QStringLiteral("ABC"));
  EXPECT_FALSE(holder->firstFillInProgress());
}

TEST_F(ProjectsHolderTest, AFailingGateShowsTheFailureAndLeavesNoList) {
  gateFailure = true;
  auto holder = makeHolder();
  holder->start();
  // The feedback is the only trace of a failed gate, so the wait hangs on it and not on the call
  // list.
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_TRUE(feedback.shown.constFirst().contains(QStringLiteral("хранилище недоступно")))
      << feedback.shown.constFirst().toStdString();
  EXPECT_FALSE(holder->loaded());
  EXPECT_EQ(loads, 0);
}

TEST_F(ProjectsHolderTest, DuringTheFirstFillItWaitsForTheOwnerAndThenLoadsByItself) {
  // The bootstrap is opened but not completed: there is a replica, but it does not know its owner
  // yet.
  runTask(localMode.openForBootstrap(kEmail));
  auto holder = makeHolder();
  holder->start();
  // Notifications are requested even though nothing was loaded, which makes this a usable sign
  // that start() has got past its gate.
  ASSERT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("requesting notifications")); }));
  EXPECT_EQ(loads, 0);
  EXPECT_FALSE(holder->loaded());
  EXPECT_TRUE(holder->firstFillInProgress());

  seed().members(kEmail);
  seed().project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("Первый"));
  // Completing the bootstrap makes the owner known; the holder must load on that alone, since
  // start() is not called again.
  runTask(localMode.completeBootstrap(kEmail));
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  EXPECT_EQ(holder->count(), 1);
  EXPECT_FALSE(holder->firstFillInProgress());
}

TEST_F(ProjectsHolderTest, FirstFillFollowsTheEnginesFirstGoodSweep) {
  // The owner is known from here on, so the answers below depend on the engine's state and, at the
  // end, on the local mode being active.
  signIn();
  current = SyncState{.phase = SyncPhase::syncing};
  // The holder is never started and the feed sends nothing: firstFillInProgress() asks for the
  // current state on each call, so assigning to current is enough.
  auto holder = makeHolder();
  EXPECT_TRUE(holder->firstFillInProgress()) << "an engine without a good sweep yet";
  current = SyncState{.lastSync = QDateTime::currentDateTimeUtc()};
  EXPECT_FALSE(holder->firstFillInProgress());
  current = std::nullopt;
  EXPECT_FALSE(holder->firstFillInProgress()) << "no engine";
  localMode.deactivate();
  EXPECT_FALSE(holder->firstFillInProgress()) << "local mode off";
}

TEST_F(ProjectsHolderTest, ABurstOfChangesReloadsOnceAfterTheQuietTime) {
  signIn();
  auto holder = makeHolder(kBurstReload);
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  ASSERT_EQ(loads, 1);
  QElapsedTimer sinceLast;
  // Ten changes about 10 ms apart take roughly 100 ms, well inside the 400 ms delay. Each one has
  // to push the reload back, or a load would come before the quiet time has passed.
  for (int i = 0; i < 10; ++i) {
    seed().project(QStringLiteral("P%1").arg(i), QStringLiteral("K%1").arg(i), QStringLiteral("Проект"));
    // Restarted after every write, so in the end it measures from the last change of the burst.
    sinceLast.start();
    QTest::qWait(10);
  }
  ASSERT_TRUE(waitUntil([&] { return loads == 2; }));
  // The timer starts slightly after the write it measures from, so 20 ms of slack is allowed: at
  // least 380 of the 400 ms must have gone by.
  EXPECT_GE(sinceLast.elapsed(), kBurstReload.count() - 20);
  // A further full delay would bring out a second reload if one were still pending.
  QTest::qWait(int(kBurstReload.count()));
  EXPECT_EQ(loads, 2) << "one load for the burst";
  EXPECT_EQ(holder->count(), 10);
}

// Random writes of every kind that the list shows, pulled and local; after each reload the list
// and its rows are those of a whole load, though most reloads read only the projects the changes
// named.
TEST_F(ProjectsHolderTest, AReloadOfTheChangedProjectsMatchesAWholeLoad) {
  signIn();
  const QStringList projectIds = {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3"),
                                  QStringLiteral("P4")};
  for (const QString &id : projectIds)
    seed().project(id, QStringLiteral("K") + id, QStringLiteral("Проект ") + id);
  localMode.api()->unreadEpoch();
  // With a 1 ms delay each of the 120 steps waits only briefly for its reload.
  auto holder = makeHolder(1ms);
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));

  // The fixed seed makes the sequence repeat from run to run, so a failure reported for a step can
  // be reproduced.
  std::mt19937 random(7);
  // Gives 0 to bound - 1, so below(4) is a valid index into the four projects or statuses, and
  // below(n) == 0 happens once in n draws on average.
  const auto below = [&](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
  const QStringList statuses = {QStringLiteral("open"), QStringLiteral("in_progress"),
                                QStringLiteral("closed"), QStringLiteral("declined")};
  // Starts 10 seconds ahead of the clock and grows by one for each pulled row, so every pulled row
  // carries a higher version than the pulled rows before it.
  qint64 ms = QDateTime::currentMSecsSinceEpoch() + 10'000;
  const auto pulled = [&](VersionedRow &row, const char *opType) {
    row.setVersion({++ms, 0}, QStringLiteral("0000000b"));
    return OpFromRow::toOp(row, QLatin1String(opType), kSeedAnnId, newUlid());
  };
  // Only twelve ids are in use, T0 to T11, so steps keep hitting the same tasks; a comment or a
  // read mark may also name a task that does not exist yet.
  const auto taskId = [&] { return QStringLiteral("T%1").arg(below(12)); };
  const int loadsBefore = loads;
  for (int step = 0; step < 120; ++step) {
    if (below(4) == 0) {
      // A read mark of the owner's, when the task is there and unread.
      try {
        localMode.api()->markTaskRead(projectIds.at(below(4)), taskId());
      } catch (const std::exception &) {
      }
    }
    std::vector<Op> page;
    // below(3) gives 0 to 2 and the loop runs down to 0 inclusive, so a page has one to three
    // rounds, each with a task and sometimes a comment or a membership.
    for (int i = below(3); i >= 0; --i) {
      if (below(3) == 0) {
        CommentRow comment;
        comment.id = QStringLiteral("C%1").arg(below(30));
        comment.taskId = taskId();
        comment.authorId = kSeedAnnId;
        comment.message = below(2) ? QStringLiteral("@Владелец, глянь") : QStringLiteral("Готово");
        comment.createdAt = ms;
        // A deleted comment goes out as its own operation type, while a deleted task below is
        // still an upsert with its deleted flag set.
        comment.deleted = below(8) == 0;
        page.push_back(pulled(comment, comment.deleted ? OpType::deleteComment : OpType::upsertComment));
      }
      if (below(15) == 0) {
        // The owner leaves or joins a project: every project is read again.
        ProjectMemberRow role;
        role.projectId = projectIds.at(below(4));
        role.memberId = kSeedOwnerId;
        role.role = QStringLiteral("lead");
        role.deleted = below(2) == 0;
        page.push_back(pulled(role, OpType::setProjectMember));
      }
      // Every page names a project: a task moves, changes its status or goes.
      TaskRow task;
      task.id = taskId();
      task.projectId = projectIds.at(below(4));
      task.status = statuses.at(below(4));
      task.authorId = kSeedAnnId;
      task.title = task.id;
      task.createdAt = ms;
      task.deleted = below(10) == 0;
      page.push_back(pulled(task, OpType::upsertTask));
    }
    // The page is moved away and built anew in the next step.
    localMode.replica()->applyRemote(std::move(page));
    // A page may name only projects the owner has left: then nothing needs a reload, and the
    // list must already match.
    const QList<ProjectView> whole = runTask(localMode.api()->getProjects());
    // The expected list comes straight from the API, not through loadProjects(), so it does not
    // add to loads and the count below stays that of the holder.
    const auto wholeRows = projectListRows(whole, localMode.api(), localMode.clock().nowMs());
    ASSERT_TRUE(waitUntil([&] { return holder->projects() == whole && holder->rows()->rows() == wholeRows; }))
        << "step " << step;
  }
  // Two rounds a step on average make about 240 rounds, and one in fifteen changes a membership,
  // so some 16 whole loads are to be expected. A holder that read everything on each change would
  // come near 120.
  EXPECT_LT(loads - loadsBefore, 60) << "most reloads read only the changed projects";
}

TEST_F(ProjectsHolderTest, AChangeOfOneProjectReportsItsRowAlone) {
  signIn();
  for (const QString &id : {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")}) {
    seed().project(id, QStringLiteral("K") + id, QStringLiteral("Проект ") + id);
    seed().task(QStringLiteral("T") + id, id, 1, QStringLiteral("Задача"));
  }
  localMode.api()->unreadEpoch();
  auto holder = makeHolder(1ms);
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded() && holder->rows()->rowCount() == 3; }));
  // Attached only after the three rows are in, so their inserts are not among the reports.
  test::ModelSignals reports(holder->rows());

  // Pulled after the unread epoch, so that it counts as a mention.
  CommentRow comment;
  comment.id = QStringLiteral("C1");
  // Seeded above as "T" plus the project id, so this task belongs to P2 and only that project's
  // row should change.
  comment.taskId = QStringLiteral("TP2");
  comment.authorId = kSeedAnnId;
  comment.message = QStringLiteral("@Владелец, глянь");
  comment.createdAt = QDateTime::currentMSecsSinceEpoch() + 10'000;
  comment.setVersion({comment.createdAt, 0}, QStringLiteral("0000000b"));
  localMode.replica()->applyRemote(
      {OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment), kSeedAnnId, newUlid())});
  // Looks at every row and not at a fixed place, because the new activity may move P2 within the
  // list.
  ASSERT_TRUE(waitUntil([&] {
    const QList<ProjectListRow> &rows = holder->rows()->rows();
    return std::ranges::any_of(rows, [](const ProjectListRow &row) { return row.mentions > 0; });
  }));
  const QList<ProjectListRow> &rows = holder->rows()->rows();
  // The place after the update. If P2 is now first, changed is 0 and the accepted reports are
  // "change 0-0" and a move ending in "->0".
  const int changed = int(std::ranges::find(rows, QStringLiteral("P2"), &ProjectListRow::id) - rows.begin());
  // The row may move to the top as the latest activity; nothing else is reported.
  for (const QString &report : reports.take()) {
    EXPECT_TRUE(
        report == QStringLiteral("change %1-%1").arg(changed) ||
        (report.startsWith(QStringLiteral("move ")) && report.endsWith(QStringLiteral("->%1").arg(changed))))
        << report.toStdString();
  }
}

TEST_F(ProjectsHolderTest, BotTasksAppearWhenTheOwnerGetsABot) {
  signIn();
  auto holder = makeHolder();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  EXPECT_FALSE(holder->botTasks());
  // Added after the load and without any call to the holder, so the entry can appear only through
  // the holder following the replica.
  seed().bot(QStringLiteral("M-bot"), QStringLiteral("Сборщик"));
  ASSERT_TRUE(waitUntil([&] { return holder->botTasks(); }));
}

TEST_F(ProjectsHolderTest, AfterAResetItFollowsTheNewReplica) {
  signIn();
  auto holder = makeHolder();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));

  // The reset: the replica goes, a new one is filled and its owner learned.
  localMode.deactivate();
  signIn();
  // The first load came from start(), the second from the new replica's owner becoming known.
  ASSERT_TRUE(waitUntil([&] { return loads == 2; })) << "the new owner loads the list";
  seed().project(QStringLiteral("P9"), QStringLiteral("NEW"), QStringLiteral("После сброса"));
  ASSERT_TRUE(waitUntil([&] { return holder->count() == 1; })) << "the new replica's changes reload it";
  // The third load belongs to the project just written, which shows that the holder now listens to
  // the new replica.
  EXPECT_EQ(loads, 3);
}

TEST_F(ProjectsHolderTest, RowsCarryTimeLabelsAndBadges) {
  signIn();
  ProjectsSeed rows = seed();
  rows.project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("С упоминанием"));
  rows.project(QStringLiteral("P2"), QStringLiteral("OPS"), QStringLiteral("Тихий"));
  // Nothing made before the account's unread epoch counts.
  localMode.api()->unreadEpoch();
  // Starts 2 seconds ahead of the clock, so that everything it writes falls after the epoch set
  // just above.
  ProjectsSeed after(*localMode.replica(), QDateTime::currentMSecsSinceEpoch() + 2'000);
  after.task(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Одна"));
  after.task(QStringLiteral("T2"), QStringLiteral("P1"), 2, QStringLiteral("Другая"));
  after.comment(QStringLiteral("C1"), QStringLiteral("T1"), QStringLiteral("@Владелец, глянь"));

  const QList<ProjectListRow> built = projectListRows(runTask(localMode.api()->getProjects()),
                                                      localMode.api(), QDateTime::currentMSecsSinceEpoch());
  ASSERT_EQ(built.size(), 2);
  EXPECT_EQ(built.at(0).key, QStringLiteral("ABC")) << "newest activity first";
  // Both tasks are unread. The comment sits on T1, which is already counted, so it adds a mention
  // but no third unread.
  EXPECT_EQ(built.at(0).unread, 2);
  EXPECT_EQ(built.at(0).mentions, 1);
  EXPECT_EQ(built.at(1).unread, 0);
  EXPECT_EQ(built.at(1).mentions, 0);
  // P2 has no tasks at all, yet it still gets a time label.
  EXPECT_FALSE(built.at(1).timeLabel.isEmpty());

  ProjectView remote;
  remote.id = QStringLiteral("P1");
  remote.data = {QStringLiteral("ABC"), QStringLiteral("Без реплики")};
  // Without an API there is nothing to count badges from, and the view has no activity time, so
  // the remaining fields must keep their defaults.
  const QList<ProjectListRow> bare = projectListRows({remote}, nullptr, 0);
  EXPECT_EQ(bare.at(0), (ProjectListRow{.id = QStringLiteral("P1"),
                                        .key = QStringLiteral("ABC"),
                                        .name = QStringLiteral("Без реплики")}))
      << "no time label and no badges without activity time and replica";
}

TEST_F(ProjectsHolderTest, SearchTrimsTheTextAndNeedsAReplica) {
  // Made before the sign-in and never started: the same holder finds hits later, so it looks for
  // the replica at each search.
  auto holder = makeHolder();
  EXPECT_TRUE(holder->search(QStringLiteral("план")).isEmpty()) << "no replica";
  signIn();
  ProjectsSeed rows = seed();
  rows.project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("Проект"));
  rows.task(QStringLiteral("T1"), QStringLiteral("P1"), 4, QStringLiteral("План релиза"));
  EXPECT_TRUE(holder->search(QStringLiteral("   ")).isEmpty());
  // The spaces are trimmed and case is ignored, so this finds "План релиза"; the link joins the
  // project key ABC with the task number 4.
  const QVariantList hits = holder->search(QStringLiteral("  план "));
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits.at(0).value<SearchHitItem>().link, QStringLiteral("/ABC-4"));

  bool closedFirst = false;
  // The slot runs inside openHit(), while the callback is closing the box and before it records
  // the call. If the signal never came, closedFirst would stay false.
  QObject::connect(holder.get(), &ProjectsHolder::searchClosing,
                   [&] { closedFirst = !calls.contains(QStringLiteral("open /ABC-4")); });
  holder->openHit(QStringLiteral("/ABC-4"));
  EXPECT_TRUE(closedFirst) << "the box empties before the navigation";
}

TEST_F(ProjectsHolderTest, TapsOfThePageStandingAloneNavigate) {
  // Neither signed in nor started: the taps need no loaded list, and the call list holds nothing
  // but the navigation.
  auto holder = makeHolder();
  holder->openMyTasks();
  holder->openBotTasks();
  holder->openProject(QStringLiteral("ABC"), QStringLiteral("P1"));
  EXPECT_EQ(calls, QStringList({QStringLiteral("navigate /inbox"), QStringLiteral("navigate /bots"),
                                QStringLiteral("navigate /ABC P1")}));
}

TEST_F(ProjectsHolderTest, TheProblemChipShowsOnlyForProblems) {
  struct Case {
    std::optional<SyncState> state;
    bool shown;
  };
  const QString error = QStringLiteral("нет сети");
  // Having no state counts as a problem. An idle engine shows the chip only with an error, and a
  // syncing one hides it even with an error, since a new attempt is running.
  const Case cases[] = {
      {std::nullopt, true},
      {SyncState{.phase = SyncPhase::authError}, true},
      {SyncState{.phase = SyncPhase::backingOff}, true},
      {SyncState{.phase = SyncPhase::idle, .error = error}, true},
      {SyncState{.phase = SyncPhase::idle}, false},
      {SyncState{.phase = SyncPhase::syncing, .error = error}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(problemChipShown(c.state), c.shown)
        << (c.state ? toString(c.state->phase).toStdString() : "none");

  signIn();
  auto holder = makeHolder();
  holder->start();
  EXPECT_FALSE(holder->problemChip());
  // The checks follow without a wait, so the holder has to take in a sent state before send()
  // returns.
  feed.send(SyncState{.phase = SyncPhase::backingOff, .error = error});
  EXPECT_TRUE(holder->problemChip());
  feed.send(SyncState{.phase = SyncPhase::syncing, .error = error});
  EXPECT_FALSE(holder->problemChip());
}

TEST_F(ProjectsHolderTest, NothingReloadsOnceClosed) {
  signIn();
  auto holder = makeHolder();
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  seed().project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("Проект"));
  // Closed while the reload for the new project is still waiting out its 150 ms.
  holder->close();
  // Twice the delay, 300 ms, is enough for a reload that survived the close to show up in loads.
  QTest::qWait(int(kShortReload.count()) * 2);
  EXPECT_EQ(loads, 1);
  EXPECT_FALSE(feed.hasListeners());
}

} // namespace
} // namespace ostrel
