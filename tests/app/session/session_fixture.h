#pragma once

// The account's session over real local mode, sync, badge and live socket, talking to the fake
// service with its sign-in routes; the bots are a recorder writing to the app log.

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

class SessionFixture : public ::testing::Test {
protected:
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
  // The whole sign-in through the screen, up to the verified code.
  void signInThroughTheScreen(LoginHolder &holder, const QString &email = kAccountEmail) {
    holder.updateEmail(QStringLiteral("  ") + email + QStringLiteral(" "));
    submitAndWait(holder);
    ASSERT_TRUE(holder.state().codeStep());
    holder.updateCode(accounts.lastCode(email));
    submitAndWait(holder);
  }

  QTemporaryDir dir;
  MemoryPreferences preferences;
  MemorySecretStore secrets;
  SecureTokenStorage tokens{secrets, preferences};
  StorageTokenProvider tokenProvider{tokens};
  LocalMode localMode{preferences, dir.path()};
  AppLog appLog{std::nullopt};
  FakeService fake;
  FakeAccounts accounts{fake};
  LiveSocket socket;
  FakeAppChannel channel;
  QStringList console;
  QStringList navigations;
  RecordingFeedback feedback;
  LoginApi api{[this] { return fake.baseUrl(); }, [this](const QString &line) { console << line; },
               kShortLoginLimit};
  SyncService sync{SyncServiceParts{
      .localMode = localMode,
      .tokens = tokenProvider,
      .log = appLog,
      .liveSocket = socket,
      .baseUrl = [this] { return fake.baseUrl(); },
      .connectLiveSocket = test::desktopLiveSocketConnector(
          socket, [this] { return fake.baseUrl(); },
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

} // namespace ostrel::test
