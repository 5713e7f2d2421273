// Two devices of one account on the fake service: B writes a comment as Ann, A is woken by the
// live socket, pulls it and shows its banner; a click on the banner opens the task.

#include "app/kit/app_overlay.h"
#include "app/live/notification_tap.h"
#include "app/live/open_threads.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/nav/navigation.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/live_socket.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/run_detached.h"

#include "app/support/desktop_live_socket.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");
const QString kOwnerId = QStringLiteral("M-owner");
const QString kAnn = QStringLiteral("M-ann");
constexpr qint64 kStartMs = 1'700'000'000'000;

// One device of the account: its replica, its sync and its live socket.
struct Device {
  explicit Device(FakeService &fake) : fake(fake) {}
  // Stops syncing and closes the connection while the members they use still exist; the members
  // themselves are destroyed only after this body has run.
  ~Device() {
    service.stop();
    socket.disconnect();
  }
  // Returns once both the API and the socket's connection id are there, so a test that goes on
  // from here can be woken by the socket. A failed ASSERT leaves just this method, not the test
  // that called it.
  void signIn() {
    runTask(localMode.openForBootstrap(kEmail));
    runTask(service.start());
    ASSERT_TRUE(waitUntil([&] { return localMode.api() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
  }

  FakeService &fake;
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, dir.path()};
  AppLog log{std::nullopt};
  LiveSocket socket;
  FixedTokenProvider tokens;
  // Members are initialised in their declared order and destroyed in reverse, so everything the
  // service refers to has to stand above it. The callbacks capture this, which ties them to the
  // device's address, and they ask for the base URL at the time of the call.
  SyncService service{SyncServiceParts{
      .localMode = localMode,
      .tokens = tokens,
      .log = log,
      .liveSocket = socket,
      .baseUrl = [this] { return fake.baseUrl(); },
      .connectLiveSocket = test::desktopLiveSocketConnector(
          socket, [this] { return fake.baseUrl(); },
          [this] { return std::shared_ptr<TokenProvider>(std::make_shared<FixedTokenProvider>()); }),
      .startDeviceHub = [] {},
      .timing = SyncServiceTiming{.engine = SyncEngineTiming{1ms, 2s, 2ms}},
  }};
};

const QByteArray kLayer = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item {
    anchors.fill: parent
    AppOverlayLayer {}
}
)";

// Wires device A from its replica through the banners to the navigator, while B is there only to
// write. The starting rows go into the service's store and not into a replica, so both devices
// have to sync to get them.
class BannerEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The overlay is shared by the whole process; banners left in it would upset the tests that
    // wait for an exact count.
    AppOverlay::instance().reset();
    MemberRow owner = member(kOwnerId, QStringLiteral("Владелец"), true);
    seed(owner, OpType::setMember);
    MemberRow ann = member(kAnn, QStringLiteral("Анна"), false);
    seed(ann, OpType::setMember);
    ProjectRow project;
    project.id = QStringLiteral("P1");
    project.key = QStringLiteral("ABC");
    project.name = QStringLiteral("Проект");
    seed(project, OpType::upsertProject);
    for (const QString &memberId : {kOwnerId, kAnn}) {
      ProjectMemberRow membership;
      membership.projectId = project.id;
      membership.memberId = memberId;
      membership.role = QStringLiteral("lead");
      seed(membership, OpType::setProjectMember);
    }
    TaskRow task;
    task.id = QStringLiteral("T1");
    task.projectId = project.id;
    // With the project key ABC this number makes the task ABC-1, the name that the banner title
    // and the route are checked against.
    task.projectOrder = 1;
    task.status = QStringLiteral("open");
    task.authorId = kOwnerId;
    task.title = QStringLiteral("Починить вход");
    seed(task, OpType::upsertTask);
    router.setWindowSize(QSizeF(700, 900));
    router.go(QStringLiteral("/"));
  }
  void TearDown() override {
    // The pane callback is registered under this fixture and captures a local of the test, so it
    // must not stay in the shared opener.
    HomePaneOpener::instance().clear(this);
    AppOverlay::instance().reset();
  }

  static MemberRow member(const QString &id, const QString &name, bool owner) {
    MemberRow row;
    row.id = id;
    row.kind = QStringLiteral("human");
    row.name = name;
    row.isOwner = owner;
    if (owner)
      row.email = kEmail;
    return row;
  }
  // Puts a row into the service's store as an operation by the owner. The stamp is the start time
  // plus the store's current size, so rows seeded later get later versions as the store grows.
  void seed(VersionedRow &row, const char *type) {
    row.setVersion(HlcStamp{kStartMs + store.size(), 0}, QStringLiteral("0000000c"));
    store.seed(OpFromRow::toOp(row, QLatin1String(type), kOwnerId, newUlid()).toLogJson());
  }

  // B writes a comment as Ann and pushes it.
  void annComments(const QString &message) {
    // Acts on B's replica under Ann's member id. The account is the owner's on both devices, and a
    // comment by the owner would raise no banner on A.
    LocalOstrel ann(*b.localMode.replica(), kAnn);
    runTask(ann.comment(QStringLiteral("T1"), message));
    b.service.poke();
  }

  // The visible banner titles of the window.
  QList<QQuickItem *> shownTitles(const QmlView &view) const {
    QList<QQuickItem *> titles = view.findAll(QStringLiteral("bannerTitle"));
    titles.removeIf([](const QQuickItem *item) { return !item->isVisible(); });
    return titles;
  }

  FakeService fake;
  FakeSyncStore store{fake, syncToken};
  Device a{fake};
  Device b{fake};
  RecordingFeedback feedback;
  // The replica is looked up on each call and not stored, because A has none until it signs in.
  Router router{[this](const QString &path) { return resolveTaskScreen(a.localMode.replica(), path); }};
  Navigator navigator{NavigatorParts{.router = router,
                                     .feedback = feedback,
                                     .replica = [this] { return a.localMode.replica(); },
                                     .api = [this] { return a.localMode.api(); },
                                     .paneOpener = HomePaneOpener::instance(),
                                     .closePopups = {}}};
  OverlayBannerSink sink{AppOverlay::instance()};
  QObject context;
  CommentBanners banners{CommentBannerParts{
      .localMode = a.localMode,
      .openThreads = OpenThreads::instance(),
      .sink = sink,
      .onTap = [this](const NotificationMessageData &data) {
        // The tap handler is a coroutine that may wait for a sync, and this callback can't await
        // it. It therefore runs detached, and the test waits for what it leads to.
        runDetached(
            onNotificationTap(notificationTapParts(navigator, a.service, a.localMode), &context, data),
            QStringLiteral("banner tap"));
      }}};
};

TEST_F(BannerEndToEndTest, AnotherDevicesCommentShowsOnAAndItsBannerOpensTheTask) {
  a.signIn();
  b.signIn();
  QmlView view;
  ASSERT_TRUE(view.loadInline(kLayer));
  view.resize(640, 420);
  banners.start();
  // Counted after both sign-ins, so a higher number later means that A or B pulled again once the
  // comment was written.
  const qsizetype pullsBefore = fake.requestsTo(QStringLiteral("/api/sync-pull")).size();

  annComments(QStringLiteral("Посмотри, пожалуйста, вход снова падает"));
  ASSERT_TRUE(waitUntil([&] { return AppOverlay::instance().banners().size() == 1; }));
  EXPECT_GT(fake.requestsTo(QStringLiteral("/api/sync-pull")).size(), pullsBefore);
  EXPECT_EQ(AppOverlay::instance().banners().constFirst().title, "ABC-1: Починить вход");
  EXPECT_EQ(AppOverlay::instance().banners().constFirst().text, "Посмотри, пожалуйста, вход снова падает");

  QQuickItem *title = nullptr;
  // A banner in the overlay's list isn't yet an item on the screen. The click aims at the middle
  // of the title, so the title must have been laid out to a real width first.
  ASSERT_TRUE(waitUntil([&] {
    const QList<QQuickItem *> titles = shownTitles(view);
    title = titles.isEmpty() ? nullptr : titles.constFirst();
    return title && title->width() > 0;
  }));
  QTest::mouseClick(view.window(), Qt::LeftButton, {},
                    title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
  // No pane is registered at this point, so the task opens as a route of its own. The navigation
  // finishes some time after the click; if it doesn't, the messages shown to the user are printed.
  ASSERT_TRUE(waitUntil([&] { return router.topLocation() == QLatin1String("/ABC-1"); }))
      << feedback.shown.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(AppOverlay::instance().banners().isEmpty()) << "the tap dismissed it";

  // A wide window: the task opens in the home shell's pane.
  QStringList pane;
  HomePaneOpener::instance().set(this, [&](const QString &path) { pane << path; });
  annComments(QStringLiteral("И ещё одно"));
  ASSERT_TRUE(waitUntil([&] { return AppOverlay::instance().banners().size() == 1; }));
  ASSERT_TRUE(
      waitUntil([&] { return !shownTitles(view).isEmpty() && shownTitles(view).constFirst()->width() > 0; }));
  // Looked up again, because the old pointer belongs to the banner that the first tap dismissed.
  title = shownTitles(view).constFirst();
  QTest::mouseClick(view.window(), Qt::LeftButton, {},
                    title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return !pane.isEmpty(); }));
  EXPECT_EQ(pane, QStringList{"/ABC-1"});
  // The router stood at /ABC-1 after the first tap. It is back at the root because a tap goes home
  // before it opens its target, and this time the target went to the pane.
  EXPECT_EQ(router.topLocation(), "/");
}

TEST_F(BannerEndToEndTest, OneAndTwoBannersWithLongTextsInBothLanguagesAndThemes) {
  LookRestorer look;
  QmlView view;
  ASSERT_TRUE(view.loadInline(kLayer));
  view.resize(640, 420);
  AppOverlay &overlay = AppOverlay::instance();
  // Ten seconds keep this first banner up through both rounds of screenshots: eight shots with a
  // pause of 250 ms each already take two seconds. There is no tap handler, as nothing is clicked
  // here.
  overlay.showBanner(QStringLiteral("ABC-12: Короткий заголовок"),
                     QStringLiteral("Готово, посмотри результат"), nullptr, 10s);
  ASSERT_TRUE(waitUntil([&] { return shownTitles(view).size() == 1; }));
  // Takes four pictures for a name, one for each pair of language and theme; "one" starts with
  // banner_one_ru_light.
  const auto shoot = [&](const QString &name) {
    for (const bool ru : {true, false})
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        runTask(QCoro::sleepFor(250ms)); // the banner's entry animation
        view.screenshot(
            QStringLiteral("banner_%1_%2_%3").arg(name, ru ? "ru" : "en", dark ? "dark" : "light"));
      }
  };
  shoot(QStringLiteral("one"));
  overlay.showBanner(
      QStringLiteral(
          "ABC-13: Очень длинный заголовок задачи, который занимает больше двух строк баннера и поэтому "
          "обрезается многоточием в конце второй строки, как и положено"),
      QStringLiteral(
          "Комментарий тоже длинный: первая строка текста, вторая строка текста, третья строка текста, "
          "четвёртая строка текста, пятая строка, которая уже не помещается, шестая строка, которую "
          "никто не увидит, и ещё немного слов, чтобы точно перейти за четыре строки."),
      nullptr, 10s);
  ASSERT_TRUE(waitUntil([&] { return shownTitles(view).size() == 2; }));
  shoot(QStringLiteral("two"));
  // Two lines is the upper limit: the short title may take fewer, and the long one has to be cut.
  for (QQuickItem *title : shownTitles(view))
    EXPECT_LE(title->property("lineCount").toInt(), 2);
}

} // namespace
} // namespace ostrel
