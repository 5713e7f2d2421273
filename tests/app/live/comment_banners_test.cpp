/*
 * Tests the way from a comment in the replica to a banner on the screen, and from a tap on it to
 * navigation, with each end replaced by a recorder. The fixture writes rows as if they came from
 * another device, the banners under test listen to the replica and filter, and the sink keeps what
 * would have been shown. Time comes from a manual clock, so a test must advance it when a comment
 * has to be newer than the moment the banners started. The last test leaves the fixture aside and
 * drives a live socket through the application's pauses and resumes.
 */
#include "app/live/comment_banners.h"

#include "app/live/connect_live_socket.h"
#include "fake_service/fake_service.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/run_detached.h"

#include "app/live/live_lifecycle.h"
#include "app/live/live_messages.h"
#include "app/live/open_threads.h"
#include "app/local/local_mode.h"
#include "app/start/app_lifecycle.h"
#include "platform/preferences.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/utils/mentions.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>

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
constexpr auto kShortBanner = 40ms;

// The arguments of one showBanner call, kept so that a test can read the texts and play the tap
// itself by calling onTap.
struct ShownBanner {
  QString title;
  QString text;
  std::function<void()> onTap;
  std::chrono::milliseconds displayTime;
};

class RecordingBannerSink final : public BannerSink {
public:
  int showBanner(const QString &title, const QString &text, std::function<void()> onTap,
                 std::chrono::milliseconds displayTime) override {
    shown.append({title, text, std::move(onTap), displayTime});
    // The count after the append serves as the banner's id, so ids start at 1 and don't repeat
    // while the list only grows.
    return static_cast<int>(shown.size());
  }
  QList<ShownBanner> shown;
};

// An account's replica with the owner, Ann, project ABC and task ABC-1 "Починить".
class BannerFixture : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // OpenThreads is shared by the process. A thread left open by one test would silence the banners
  // for T1 in the next; the removal also runs for tests that never added it.
  void TearDown() override { OpenThreads::instance().remove(QStringLiteral("T1")); }

  // Gives queued deliveries 5 ms of event loop. Tests use it to let something unwanted show up
  // before they check that it didn't.
  static void settle() { runTask(QCoro::sleepFor(5ms)); }

  // Applies a row as a change from another device, written by the owner. The counter grows with
  // each call, so rows made while the manual clock stands still have different, rising versions.
  template <typename Row> void remote(Row row, const char *opType) {
    row.setVersion({clock.nowMs(), ++counter}, kOtherDevice);
    localMode.replica()->applyRemote({OpFromRow::toOp(row, QLatin1String(opType), kOwner, newUlid())});
  }

  // Opens the replica and fills it with two members, a project and a task. With complete set to
  // false the last step is left out and the account stays in its first fill.
  void openAccount(bool complete = true) {
    runTask(localMode.openForBootstrap(kEmail));
    Replica &replica = *localMode.replica();
    // Tells the replica who the owner is; the filter needs to tell the owner's own comments from
    // those of others.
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
    TaskRow task;
    task.id = QStringLiteral("T1");
    task.projectId = project.id;
    task.projectOrder = 1;
    task.status = QStringLiteral("open");
    task.authorId = kOwner;
    task.title = QStringLiteral("Починить");
    task.createdAt = clock.nowMs();
    remote(task, OpType::upsertTask);
    if (complete)
      runTask(localMode.completeBootstrap(kEmail));
    settle();
  }

  // Adds a comment to T1 stamped with the clock's present time. The author is set in the row,
  // while the operation itself is always the owner's, so the banners have to go by the row.
  void comment(const QString &author, const QString &message) {
    CommentRow row;
    row.id = newUlid();
    row.taskId = QStringLiteral("T1");
    row.authorId = author;
    row.message = message;
    row.createdAt = clock.nowMs();
    remote(row, OpType::upsertComment);
  }

  QTemporaryDir dir;
  MemoryPreferences preferences;
  ManualClock clock{kStartMs};
  LocalMode localMode{preferences, dir.path(), clock};
  RecordingBannerSink sink;
  QList<NotificationMessageData> tapped;
  // Declared after the local mode, the sink, the tap list and the clock, all of which it refers
  // to, so that it is destroyed before them.
  CommentBanners banners{
      CommentBannerParts{.localMode = localMode,
                         .openThreads = OpenThreads::instance(),
                         .sink = sink,
                         .onTap = [this](const NotificationMessageData &data) { tapped << data; },
                         .clock = &clock,
                         .displayTime = kShortBanner}};
  qint64 counter = 0;
};

// Builds an event that passes the filter when its arguments do: the default stamp is 1 ms after
// the epoch, and T2 is a task whose thread no test opens. Each table row then spoils one thing.
LiveEvent commentEvent(const QString &type, std::optional<QString> body, const QString &author,
                       std::optional<qint64> stamp = kStartMs + 1) {
  LiveEvent event;
  event.title = QStringLiteral("ABC-1: Починить");
  event.body = std::move(body);
  event.stampMs = stamp;
  event.data.type = type;
  event.data.link = QStringLiteral("/ABC-1");
  event.data.task_id = QStringLiteral("T2");
  event.data.performer_id = author;
  return event;
}

TEST_F(BannerFixture, TheFilterDropsByItsRulesInOrder) {
  openAccount();
  EXPECT_EQ(banners.epochMs(), kStartMs) << "taken at the first read";
  // The clock is now 1000 ms past the start, while the events below are stamped 1 ms past it. If
  // the epoch were taken anew on each read, they would all be too old and the last but one row
  // would fail.
  clock.advance(1000);
  EXPECT_EQ(banners.epochMs(), kStartMs) << "and kept";
  OpenThreads::instance().add(QStringLiteral("T1"));

  const QString comment = QStringLiteral("new_comment");
  // The only row about T1, the task whose thread was opened above; everything else in it would be
  // admitted.
  LiveEvent openThread = commentEvent(comment, QStringLiteral("привет"), kAnn);
  openThread.data.task_id = QStringLiteral("T1");
  const struct {
    const char *rule;
    LiveEvent event;
    bool admitted;
  } rows[] = {
      {"before the epoch", commentEvent(comment, QStringLiteral("привет"), kAnn, kStartMs - 1), false},
      {"edit_comment", commentEvent(QStringLiteral("edit_comment"), QStringLiteral("привет"), kAnn), false},
      {"no body", commentEvent(comment, std::nullopt, kAnn), false},
      {"blank body", commentEvent(comment, QStringLiteral(" \n\t "), kAnn), false},
      {"progress comment", commentEvent(comment, QStringLiteral("⏳ Готовлю ответ…"), kAnn), false},
      {"context card", commentEvent(comment, QStringLiteral("📌 Контекст\nзадачи"), kAnn), false},
      {"open thread", openThread, false},
      {"another type", commentEvent(QStringLiteral("edit_task"), QStringLiteral("привет"), kAnn), false},
      {"the owner's own", commentEvent(comment, QStringLiteral("привет"), kOwner), false},
      {"another member's", commentEvent(comment, QStringLiteral("привет"), kAnn), true},
      {"no time at all", commentEvent(comment, QStringLiteral("привет"), kAnn, std::nullopt), true},
  };
  for (const auto &row : rows)
    EXPECT_EQ(banners.admits(row.event), row.admitted) << row.rule;
}

TEST_F(BannerFixture, NothingShowsWhileTheFirstFillIsPending) {
  // Without the completing step the bootstrap stays pending, which is the one reason for the
  // refusals below: the same event is admitted in an account that is filled.
  openAccount(false);
  ASSERT_TRUE(localMode.bootstrapPending());
  EXPECT_FALSE(banners.admits(commentEvent(QStringLiteral("new_comment"), QStringLiteral("привет"), kAnn)));
  banners.start();
  // Makes the comment newer than the start of the banners, so that its age can't be why it isn't
  // shown.
  clock.advance(10);
  comment(kAnn, QStringLiteral("во время заливки"));
  settle();
  EXPECT_TRUE(sink.shown.isEmpty());
}

TEST_F(BannerFixture, AnotherMembersCommentShowsItsBannerAndATapReportsItsData) {
  openAccount();
  banners.start();
  clock.advance(10);
  // The owner's comment comes first on purpose: if it got through, it would take index 0 and the
  // checks on the first banner would fail.
  comment(kOwner, QStringLiteral("моё"));
  comment(kAnn, QStringLiteral("Первый"));
  comment(kAnn, mentionLink(kOwner, QStringLiteral("Владелец")) + QStringLiteral(", второй"));
  ASSERT_TRUE(waitUntil([&] { return sink.shown.size() == 2; }));
  // The wait ends as soon as there are two banners; the pause gives an unwanted third one time to
  // appear before the count is checked again.
  settle();
  ASSERT_EQ(sink.shown.size(), 2);
  EXPECT_EQ(sink.shown.at(0).title, "ABC-1: Починить");
  EXPECT_EQ(sink.shown.at(0).text, "Первый");
  EXPECT_EQ(sink.shown.at(1).text, "@Владелец, второй") << "a mention shows as the name";
  EXPECT_EQ(sink.shown.at(1).displayTime, kShortBanner);

  sink.shown.at(0).onTap();
  ASSERT_EQ(tapped.size(), 1);
  EXPECT_EQ(tapped.at(0).link, "/ABC-1");
  EXPECT_EQ(tapped.at(0).task_id, "T1");
}

TEST_F(BannerFixture, TheListenerMovesToTheReplicaOpenedLater) {
  banners.start(); // no replica yet: a first start before sign-in
  openAccount();
  clock.advance(10);
  comment(kAnn, QStringLiteral("после входа"));
  ASSERT_TRUE(waitUntil([&] { return sink.shown.size() == 1; }));

  // Closes the first replica, so the second openAccount yields another one. The banners are not
  // started again and have to follow the change by themselves.
  localMode.deactivate();
  settle();
  openAccount();
  clock.advance(10);
  comment(kAnn, QStringLiteral("после сброса"));
  ASSERT_TRUE(waitUntil([&] { return sink.shown.size() == 2; }));
  EXPECT_EQ(sink.shown.at(1).text, "после сброса");
}

TEST_F(BannerFixture, MessagesOfTheChosenTypesUntilCancelledOrClosed) {
  openAccount();
  QStringList received;
  int ended = 0;
  MessageSubscription subscription = subscribeToMessages(
      localMode.replica(), {QStringLiteral("new_comment"), QStringLiteral("edit_comment")},
      [&](const NotificationMessageData &data) { received << data.type + QLatin1Char(' ') + data.link; },
      [&] { ++ended; });
  TaskRow task = *localMode.replica()->task(QStringLiteral("T1"));
  task.title = QStringLiteral("Иначе");
  // Written before the comment, so that by the time the comment has been received, the edit would
  // have been too if its type were let through.
  remote(task, OpType::upsertTask);
  comment(kAnn, QStringLiteral("раз"));
  ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
  settle();
  EXPECT_EQ(received, QStringList{"new_comment /ABC-1"}) << "the task edit is another type";
  EXPECT_TRUE(subscription.active());

  subscription.cancel();
  comment(kAnn, QStringLiteral("два"));
  settle();
  EXPECT_EQ(received.size(), 1);
  EXPECT_FALSE(subscription.active());

  MessageSubscription second = subscribeToMessages(
      localMode.replica(), {QStringLiteral("new_comment")}, [&](const NotificationMessageData &) {},
      [&] { ++ended; });
  localMode.deactivate();
  // One end is expected for the two subscriptions, since the first was cancelled before the
  // replica closed.
  ASSERT_TRUE(waitUntil([&] { return ended == 1; }));
  EXPECT_FALSE(second.active()) << "a closed replica ends the stream";
}

TEST_F(BannerFixture, ATapGoesHomeWaitsForTheTargetThenNavigates) {
  QStringList steps;
  // A function and not a value, so that each tap gets its own set of parts. All of them write to
  // the same list, which shows their order.
  auto parts = [&steps] {
    return NotificationTapParts{
        .popUntilProjects = [&steps] { steps << "pop"; },
        .awaitDeepLinkSync = [&steps](std::function<bool()> ready) -> QCoro::Task<> {
          // Asks the predicate once in place of waiting. It answers yes only for exactly "/ABC-1",
          // so "await ready" for the padded link below also shows that the spaces were trimmed
          // before the target was looked up.
          steps << (ready() ? "await ready" : "await missing");
          co_return;
        },
        .targetReady = [](const QString &link) { return link == QLatin1String("/ABC-1"); },
        .navigate = [&steps](const QString &link) { steps << "navigate " + link; }};
  };
  QObject context;
  NotificationMessageData data;
  data.link = QStringLiteral(" /ABC-1 ");
  runTask(onNotificationTap(parts(), &context, data));
  EXPECT_EQ(steps, (QStringList{"pop", "await ready", "navigate /ABC-1"}));

  steps.clear();
  data.link = QStringLiteral("  ");
  runTask(onNotificationTap(parts(), &context, data));
  EXPECT_EQ(steps, QStringList{"pop"}) << "an empty link stops after the pop";

  steps.clear();
  data.link = QStringLiteral("/ABC-2");
  // The context is tested after the wait, not before: the home step and the wait still take place,
  // and only the navigation is left out.
  runTask(onNotificationTap(parts(), nullptr, data));
  EXPECT_EQ(steps, (QStringList{"pop", "await missing"})) << "the context is gone: no navigation";
}

TEST(LiveSocketLifecycle, PauseClosesResumeRebuildsAStaleConnectionAndPokesInOrder) {
  test::FakeService service;
  MemoryPreferences preferences;
  ManualClock clock(kStartMs);
  // The socket measures age on the manual clock, which stands still while the test waits for real
  // connections. The limit of 3000 ms can thus be tested to the millisecond.
  LiveSocket socket(LiveSocketOptions{.timings = LiveSocketTimings{.staleAfter = 3000ms}, .clock = &clock});
  AppLifecycle lifecycle;
  QStringList calls;
  auto connect = [&] {
    // Noted when connecting starts and not when it succeeds, so the list shows the order of the
    // calls, not that the socket was open before the sync was poked.
    calls << "connect";
    runDetached(connectLiveSocketWith(socket, service.baseUrl(),
                                      std::make_shared<test::FixedTokenProvider>(test::syncToken),
                                      preferences),
                QStringLiteral("connect"));
  };
  manageLiveSocketByAppLifecycle(lifecycle, LiveLifecycleParts{.socket = socket,
                                                               .connectLiveSocket = connect,
                                                               .pokeSync = [&] { calls << "sync"; },
                                                               .pokeNetWatcher = [&] { calls << "net"; }});
  // The service keeps a record of closed sockets too. The size of its list is the number of
  // connections ever made, and this count is the number still open.
  const auto openSockets = [&] {
    return std::count_if(service.sockets().begin(), service.sockets().end(),
                         [](const test::RecordedSocket &recorded) { return recorded.open; });
  };
  lifecycle.applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
  EXPECT_EQ(calls, (QStringList{"connect", "sync", "net"}));

  lifecycle.applicationStateChanged(Qt::ApplicationHidden);
  ASSERT_TRUE(waitUntil([&] { return openSockets() == 0; })) << "pause closes the socket";
  lifecycle.applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return service.sockets().size() == 2 && socket.connectionId().has_value(); }))
      << "resume connects again";

  // A resume without a pause before it (a listener's first report): only an old connection is rebuilt.
  const auto resumeOnce = [&] {
    // A new lifecycle has no pause behind it, so its first report takes the path for a resume
    // alone. It is gone when the lambda returns, and the next call starts from the same state.
    auto fresh = std::make_unique<AppLifecycle>();
    manageLiveSocketByAppLifecycle(*fresh, LiveLifecycleParts{.socket = socket,
                                                              .connectLiveSocket = connect,
                                                              .pokeSync = [] {},
                                                              .pokeNetWatcher = [] {}});
    fresh->applicationStateChanged(Qt::ApplicationActive);
  };
  clock.advance(2999);
  resumeOnce();
  // Waits 100 ms for a third connection and expects none: at 2999 ms the connection is just under
  // the limit.
  EXPECT_FALSE(waitUntil([&] { return service.sockets().size() > 2; }, 100ms)) << "a younger one stays";
  // Brings the age to 3001 ms, past the limit of 3000.
  clock.advance(2);
  resumeOnce();
  ASSERT_TRUE(waitUntil([&] { return service.sockets().size() == 3 && openSockets() == 1; }))
      << "an older one is rebuilt";
}

} // namespace
} // namespace ostrel
