#pragma once

// The account's session over real local mode, sync, badge and live socket, talking to the fake
// service with its sign-in routes (or to the dev service program); the bots are a recorder
// writing to the app log.

#include "app/local/app_badge_service.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/page/login/login_holder.h"
#include "app/session/login_api.h"
#include "app/session/session.h"
#include "app/support/desktop_live_socket.h"
#include "app/support/recording_feedback.h"
#include "app/token_storage.h"
#include "fake_service/fake_accounts.h"
#include "fake_service/fake_service.h"
#include "platform/app_channel.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shared/live_socket.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/utils/run_detached.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel::test {

using namespace std::chrono_literals;

inline const QString kAccountEmail = QStringLiteral("owner@example.com");
inline const QString kAccountOwnerId = QStringLiteral("M-owner");
// Short for the silent service's cases, long enough that an answered request on a loaded machine
// never counts as unanswered.
inline constexpr auto kShortLoginLimit = 1500ms;

// The session's token storage as the sync and the live socket read it.
class StorageTokenProvider final : public TokenProvider {
public:
  explicit StorageTokenProvider(SecureTokenStorage &storage) : m_storage(storage) {}
  QCoro::Task<std::optional<QString>> getToken() override { co_return co_await m_storage.read(); }

private:
  SecureTokenStorage &m_storage;
};

// One device of an account as the app wires it: its preferences and secrets, local mode, app log,
// sync, badge and live socket, and the session over them, against the service at the URL given.
class AppDevice {
public:
  explicit AppDevice(std::function<QString()> serviceUrl,
                     std::chrono::milliseconds loginLimit = kShortLoginLimit)
      : serviceUrl(std::move(serviceUrl)), loginLimit(loginLimit) {}
  ~AppDevice() {
    sync.stop();
    socket.disconnect();
  }
  AppDevice(const AppDevice &) = delete;
  AppDevice &operator=(const AppDevice &) = delete;

  // The app log's messages without their time.
  QStringList logMessages() const {
    QStringList found;
    for (const QString &line : appLog.memoryLines())
      found << line.section(QLatin1Char(' '), 2);
    return found;
  }

  std::unique_ptr<LoginHolder> makeHolder() {
    return std::make_unique<LoginHolder>(
        session, feedback,
        [this](const QString &path, bool clearStack) {
          navigations << path + (clearStack ? QStringLiteral(" clearStack") : QString());
        },
        5ms);
  }
  // Presses "Войти" and waits until its request is over.
  static void submitAndWait(LoginHolder &holder) {
    SaveButtonHolder button;
    holder.submit(&button);
    ASSERT_TRUE(waitUntil([&] { return !button.saving(); }));
  }
  // The whole sign-in through the screen, up to the verified code, which `codeFor` gives for the
  // e-mail once it was asked for.
  void signInThroughTheScreen(LoginHolder &holder, const QString &email,
                              const std::function<QString(const QString &email)> &codeFor) {
    holder.updateEmail(QStringLiteral("  ") + email + QStringLiteral(" "));
    submitAndWait(holder);
    ASSERT_TRUE(holder.state().codeStep());
    holder.updateCode(codeFor(email));
    submitAndWait(holder);
  }

  // Idle, with every op of its own pushed.
  bool synced() const {
    const SyncEngine *engine = sync.engine();
    return engine && engine->state().phase == SyncPhase::idle &&
           localMode.replica()->ownOpsAfter(engine->pushSeq()) == 0;
  }

  // First: the members below are made with them.
  const std::function<QString()> serviceUrl;
  const std::chrono::milliseconds loginLimit;
  QTemporaryDir dir;
  MemoryPreferences preferences;
  MemorySecretStore secrets;
  SecureTokenStorage tokens{secrets, preferences};
  StorageTokenProvider tokenProvider{tokens};
  LocalMode localMode{preferences, dir.path()};
  AppLog appLog{std::nullopt};
  LiveSocket socket;
  FakeAppChannel channel;
  QStringList console;
  QStringList navigations;
  RecordingFeedback feedback;
  LoginApi api{serviceUrl, [this](const QString &line) { console << line; }, loginLimit};
  SyncService sync{SyncServiceParts{
      .localMode = localMode,
      .tokens = tokenProvider,
      .log = appLog,
      .liveSocket = socket,
      .baseUrl = serviceUrl,
      .connectLiveSocket = test::desktopLiveSocketConnector(
          socket, serviceUrl,
          [this] { return std::shared_ptr<TokenProvider>(std::make_shared<StorageTokenProvider>(tokens)); }),
      .startDeviceHub = [] {},
      .timing = SyncServiceTiming{.engine = SyncEngineTiming{1ms, 2s, 2ms}},
  }};
  AppBadgeService badges{localMode, sync, channel};
  Session session{SessionParts{
      .api = api,
      .tokens = tokens,
      .localMode = localMode,
      .sync = sync,
      .badges = badges,
      .liveSocket = socket,
      .log = appLog,
      .stopAgents = [this](QString reason) -> QCoro::Task<> {
        appLog.add(QStringLiteral("stopAll ") + reason);
        co_return;
      },
      .startAgents = [this] { appLog.add(QStringLiteral("startAll")); },
      .startDeviceHub = [this] { appLog.add(QStringLiteral("device hub start")); },
      .console = [this](const QString &line) { console << line; },
  }};
};

// The tests' scriptable fake service with its sign-in routes.
struct FakeServiceWithAccounts {
  FakeService fake;
  FakeAccounts accounts{fake};
};

// The account's session on the scriptable fake service.
class SessionFixture : public ::testing::Test, protected FakeServiceWithAccounts, protected AppDevice {
protected:
  SessionFixture() : AppDevice([this] { return fake.baseUrl(); }) {}

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0+7"));
  }
  void TearDown() override {
    sync.stop();
    socket.disconnect();
  }

  // What another device of the account has pushed: its owner, a project and two tasks.
  void seedAccount() {
    FakeSyncStore &store = *accounts.account(kAccountEmail).store;
    MemberRow owner;
    owner.id = kAccountOwnerId;
    owner.kind = QStringLiteral("human");
    owner.name = QStringLiteral("Owner");
    owner.email = kAccountEmail;
    owner.isOwner = true;
    seed(store, owner, OpType::setMember);
    ProjectRow project;
    project.id = QStringLiteral("P1");
    project.key = QStringLiteral("ABC");
    project.name = QStringLiteral("Проект");
    seed(store, project, OpType::upsertProject);
    for (int i = 1; i <= 2; ++i) {
      TaskRow task;
      task.id = QStringLiteral("T%1").arg(i);
      task.projectId = project.id;
      task.projectOrder = i;
      task.status = QStringLiteral("open");
      task.authorId = kAccountOwnerId;
      task.title = QStringLiteral("Задача %1").arg(i);
      seed(store, task, OpType::upsertTask);
    }
  }
  static void seed(FakeSyncStore &store, VersionedRow &row, const char *type) {
    row.setVersion(HlcStamp{1'700'000'000'000 + store.size(), 0}, QStringLiteral("0000000b"));
    store.seed(OpFromRow::toOp(row, QLatin1String(type), kAccountOwnerId, newUlid()).toLogJson());
  }

  // The whole sign-in through the screen, up to the verified code.
  void signInThroughTheScreen(LoginHolder &holder, const QString &email = kAccountEmail) {
    AppDevice::signInThroughTheScreen(holder, email,
                                      [this](const QString &address) { return accounts.lastCode(address); });
  }
};

} // namespace ostrel::test
