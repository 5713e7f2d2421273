// One account on two devices over the fake service, each wired as the app wires it (local mode,
// sync, live socket, device hub). Device A hosts a bot working in a real Git repository with a
// fake coding assistant; the owner works on device B and sees the bot's answers by sync.

#include "agent/engine/git_sandbox.h"
#include "agent/runner/fake_runner.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/live/live_messages.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/page/comments/comment_list_holder.h"
#include "app/support/desktop_live_socket.h"
#include "app/support/recording_feedback.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "platform/host_tools.h"
#include "platform/preferences.h"
#include "shared/live_socket.h"
#include "shared/ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/run_detached.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.org");
const QString kOwnerId = QStringLiteral("M-owner");
const QString kBotId = QStringLiteral("M-bot");
const QString kTaskId = QStringLiteral("T1");
const QString kAnswer = QStringLiteral("Ответ через MCP");
const QString kStopLink = QStringLiteral("https://ostrel.app/cmd/run-stop?task=ABC-1");

// Real processes and two syncing devices: slow under the sanitizers, so waits that should
// succeed are long.
bool waitLong(const std::function<bool()> &done) {
  return waitUntil(done, 30s);
}

// The listed comments' texts of a thread, newest first.
QStringList threadTexts(const CommentListHolder &thread) {
  QStringList texts;
  for (const CommentView &comment : thread.shownComments())
    texts.append(comment.message);
  return texts;
}

// One device of the account as the app wires it.
class AppDevice {
public:
  AppDevice(const QString &root, const QString &deviceId, FakeService &service)
      : service(service), localMode(preferences, root) {
    preferences.setString(kDeviceIdKey, deviceId);
  }
  ~AppDevice() {
    sync.stop();
    socket.disconnect();
  }

  // The first fill of a signed-in device; the device hub follows its replica from then on.
  void signIn() {
    ASSERT_TRUE(runTask(sync.bootstrapNewDevice(kEmail)));
    ASSERT_NE(localMode.api(), nullptr);
    runTask(hub.start());
  }
  LocalOstrel &owner() const { return *localMode.api(); }
  // The comment thread of the task as this device's screen opens it, loaded.
  std::unique_ptr<CommentListHolder> openThread() {
    auto thread = std::make_unique<CommentListHolder>(CommentListParts{
        .api = [this]() -> OstrelApi & { return owner(); },
        .loadDraft = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        .saveDraft = [](QString, QString) -> QCoro::Task<> { co_return; },
        .subscribe =
            [this](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
              return subscribeToMessages(localMode.replica(), std::move(types), std::move(listener));
            },
        .feedback = feedback,
    });
    thread->start(kTaskId, QStringLiteral("P1"));
    EXPECT_TRUE(waitLong([&] { return thread->loaded(); }));
    return thread;
  }
  // The bot's comments on the task, newest first.
  QStringList botTexts() const {
    QStringList texts;
    for (const CommentView &comment : runTask(owner().getTaskComments(kTaskId)))
      if (comment.author.id == kBotId)
        texts.append(comment.message);
    return texts;
  }

  FakeService &service;
  MemoryPreferences preferences;
  LocalMode localMode;
  AppLog appLog{std::nullopt};
  LiveSocket socket;
  FixedTokenProvider tokens;
  FakeHostTools tools;
  RecordingFeedback feedback;
  DeviceHub hub{[this] { return localMode.api(); }, tools};
  SyncService sync{SyncServiceParts{
      .localMode = localMode,
      .tokens = tokens,
      .log = appLog,
      .liveSocket = socket,
      .baseUrl = [this] { return service.baseUrl(); },
      .connectLiveSocket = test::desktopLiveSocketConnector(
          socket, [this] { return service.baseUrl(); },
          [this] { return std::shared_ptr<TokenProvider>(std::make_shared<FixedTokenProvider>()); }),
      .startDeviceHub = [] {},
      .timing = SyncServiceTiming{.engine = SyncEngineTiming{1ms, 2s, 2ms}},
  }};
};

// What another device pushed before: the owner, the bot, project ABC with both as leads and its
// unassigned task ABC-1.
void seedAccount(FakeSyncStore &store) {
  auto seed = [&store](VersionedRow &row, const char *type) {
    row.setVersion(HlcStamp{1'700'000'000'000 + store.size(), 0}, QStringLiteral("0000000c"));
    store.seed(OpFromRow::toOp(row, QLatin1String(type), kOwnerId, newUlid()).toLogJson());
  };
  MemberRow owner;
  owner.id = kOwnerId;
  owner.kind = QStringLiteral("human");
  owner.name = QStringLiteral("Владелец");
  owner.email = kEmail;
  owner.isOwner = true;
  seed(owner, OpType::setMember);
  MemberRow bot;
  bot.id = kBotId;
  bot.kind = QStringLiteral("agent");
  bot.name = QStringLiteral("Помощник");
  bot.owner = kOwnerId;
  seed(bot, OpType::setMember);
  ProjectRow project;
  project.id = QStringLiteral("P1");
  project.key = QStringLiteral("ABC");
  project.name = QStringLiteral("Проект");
  seed(project, OpType::upsertProject);
  for (const QString &memberId : {kOwnerId, kBotId}) {
    ProjectMemberRow membership;
    membership.projectId = project.id;
    membership.memberId = memberId;
    membership.role = QStringLiteral("lead");
    seed(membership, OpType::setProjectMember);
  }
  TaskRow task;
  task.id = kTaskId;
  task.projectId = project.id;
  task.projectOrder = 1;
  task.status = QStringLiteral("open");
  task.authorId = kOwnerId;
  task.title = QStringLiteral("Вход по коду");
  seed(task, OpType::upsertTask);
}

std::string line(const Json &object) {
  return object.dump() + "\n";
}

class BotEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    seedAccount(store);
    a.signIn();
    b.signIn();
    repo = git.makeRepo(QStringLiteral("app"));
  }
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "agent.log:\n%s\n", agentLog().toUtf8().constData());
    runTask(host.stopAll(QStringLiteral("конец теста")));
  }

  // The bot's configuration on device A, then its start there.
  void startBot(const char *runner) {
    const Json config = {{"server", "local"},
                         {"runner", runner},
                         {"runnerPath", FakeRunner::executable(runner).toStdString()},
                         {"memberId", kBotId.toStdString()},
                         {"name", "Помощник"},
                         {"workdir", repo.toStdString()}};
    QDir().mkpath(QFileInfo(configPath).path());
    QFile file(configPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(config.dump(2)));
    file.close();
    const QStringList failures = runTask(host.startAll());
    ASSERT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    ASSERT_TRUE(host.isBotRunning(configPath));
  }

  // On device B the owner gives ABC-1 to the bot and asks it something.
  void ownerAsks() {
    runTask(b.owner().updateStatus(kTaskId, QStringLiteral("open"), kBotId));
    runTask(b.owner().comment(kTaskId, QStringLiteral("Сделай вход по коду")));
  }

  // The bot's progress comment as device B has it.
  std::optional<QString> progressOnB() const {
    for (const QString &text : b.botTexts())
      if (text.startsWith(LocalOstrel::progressCommentMarker))
        return text;
    return std::nullopt;
  }
  QString agentLog() const {
    QFile file(QFileInfo(configPath).path() + QStringLiteral("/agent.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  QByteArray sessionsFile() const {
    QFile file(QFileInfo(configPath).path() + QStringLiteral("/sessions.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QString runFolder() const { return git.path(QStringLiteral("runs/abc-1")); }
  QString gateFile() const { return dir.filePath(QStringLiteral("gate")); }

  QTemporaryDir dir;
  FakeService service;
  FakeSyncStore store{service, syncToken};
  AppDevice a{dir.filePath(QStringLiteral("a")), QStringLiteral("0000000a"), service};
  AppDevice b{dir.filePath(QStringLiteral("b")), QStringLiteral("0000000b"), service};
  GitSandbox git;
  QString repo;
  FakeRunner fake;
  QString configPath = dir.filePath(QStringLiteral("agents/helper/config.json"));
  Ostrel rest{QStringLiteral("http://127.0.0.1:9"), std::make_shared<FixedTokenProvider>(),
              [] { return std::optional<QString>(); }};
  AgentService host{AgentServiceParts{
      .localMode = a.localMode,
      .deviceHub = a.hub,
      .appLog = {},
      .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
      .rest = rest,
      .configPaths = [this] { return QStringList{configPath}; },
      .daemonTimings = DaemonTimings{.retryPause = 20ms, .killTreeWait = 3s, .runner = fastTimings()},
  }};
};

// One assistant's turn: it answers through the bot's "add_comment", waits at the gate (the test
// looks at the run meanwhile), then ends with the final text "итог", which must not be posted.
struct AnsweringRunner {
  const char *kind;
  const char *sessionId;
  Json turn(const QString &gate) const {
    const Json call = {{"mcpCall",
                        {{"name", "add_comment"},
                         {"arguments", {{"task_key", "ABC-1"}, {"message", kAnswer.toStdString()}}}}}};
    const Json wait = {{"waitFile", gate.toStdString()}};
    const std::string kindName = kind;
    if (kindName == "codex")
      return {{"writes",
               {out(line({{"type", "thread.started"}, {"thread_id", sessionId}})), call, wait,
                out(line({{"type", "item.completed"},
                          {"item", {{"id", "i1"}, {"type", "agent_message"}, {"text", "итог"}}}})),
                out(line({{"type", "turn.completed"}, {"usage", Json::object()}}))}}};
    if (kindName == "opencode")
      return {{"writes", {call, wait}}, {"answer", "итог"}};
    return {{"writes",
             {call, wait,
              out(line({{"type", "result"},
                        {"subtype", "success"},
                        {"is_error", false},
                        {"result", "итог"},
                        {"session_id", sessionId}}))}}};
  }
};

class BotAnswersTest : public BotEndToEndTest, public ::testing::WithParamInterface<AnsweringRunner> {};

TEST_P(BotAnswersTest, TheAnswerThroughTheToolsReachesTheOtherDeviceOnce) {
  const AnsweringRunner runner = GetParam();
  fake.setScenario({{"opencode", {{"session", runner.sessionId}}}, {"turns", {runner.turn(gateFile())}}});
  startBot(runner.kind);
  ownerAsks();

  // Held at the gate: the run works in its worktree beside the repository, on its own branch,
  // and the owner sees its progress comment with the stop link.
  ASSERT_TRUE(waitLong([&] { return !fake.records("mcp").empty() && progressOnB(); }));
  EXPECT_EQ(fake.records("mcp")[0]["status"], 200);
  EXPECT_TRUE(progressOnB()->endsWith(u'\n' + QStringLiteral("[⏹ Остановить прогон](") +
                                      kStopLink + u')'))
      << progressOnB()->toStdString();
  ASSERT_EQ(fake.records("start").size(), 1u);
  EXPECT_EQ(QString::fromStdString(fake.records("start")[0]["cwd"].get<std::string>()), runFolder());
  const QString worktrees = GitSandbox::git({QStringLiteral("worktree"), QStringLiteral("list")}, repo);
  EXPECT_TRUE(
      worktrees.contains(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(runFolder()) +
                                                QStringLiteral(" +[0-9a-f]+ \\[abc-1\\]$"),
                                            QRegularExpression::MultilineOption)))
      << worktrees.toStdString();
  EXPECT_EQ(GitSandbox::git({QStringLiteral("rev-parse"), QStringLiteral("abc-1")}, repo),
            GitSandbox::git({QStringLiteral("rev-parse"), QStringLiteral("origin/trunk")}, repo));

  GitSandbox::writeFile(gateFile(), "go");
  // The progress comment goes after every other post of the run: once B has lost it, B has all.
  ASSERT_TRUE(waitLong([&] { return !b.botTexts().isEmpty() && !progressOnB(); }));
  EXPECT_EQ(b.botTexts(), QStringList{kAnswer});
  EXPECT_EQ(sessionsFile(), QByteArray("{\n  \"ABC-1\": \"") + runner.sessionId + "\"\n}");
  EXPECT_FALSE(QFileInfo::exists(runFolder())) << "a clean worktree is released";
  EXPECT_TRUE(agentLog().contains(QStringLiteral("✔ ABC-1 завершён")));
}

INSTANTIATE_TEST_SUITE_P(Runners, BotAnswersTest,
                         ::testing::Values(AnsweringRunner{"claude", "sess-e2e"},
                                           AnsweringRunner{"codex", "th-e2e"},
                                           AnsweringRunner{"opencode", "ses_e2e"}),
                         [](const auto &info) { return std::string(info.param.kind); });

TEST_F(BotEndToEndTest, TheOpenThreadShowsTheOtherDevicesCommentAndTheBotsAnswer) {
  fake.setScenario({{"turns", {AnsweringRunner{"claude", "sess-thread"}.turn(gateFile())}}});
  GitSandbox::writeFile(gateFile(), "go");
  startBot("claude");
  const std::unique_ptr<CommentListHolder> thread = b.openThread();

  // Written on A: B hears "sync_dirty", pulls and the thread loads it.
  runTask(a.owner().comment(kTaskId, QStringLiteral("С другого устройства")));
  a.sync.poke();
  ASSERT_TRUE(
      waitLong([&] { return threadTexts(*thread).contains(QStringLiteral("С другого устройства")); }));

  ownerAsks();
  ASSERT_TRUE(waitLong([&] {
    const QStringList texts = threadTexts(*thread);
    return texts.contains(kAnswer) && std::ranges::none_of(texts, [](const QString &t) {
             return t.startsWith(LocalOstrel::progressCommentMarker);
           });
  })) << threadTexts(*thread).join(u'\n').toStdString();
  EXPECT_EQ(threadTexts(*thread).first(), kAnswer);
}

TEST_F(BotEndToEndTest, TheOwnersStopFromTheOtherDeviceEndsTheWholeRun) {
  fake.setScenario({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  startBot("claude");
  ownerAsks();
  ASSERT_TRUE(waitLong([&] { return !fake.records("grandchild").empty() && !fake.inputs().isEmpty(); }));
  const qint64 tool = fake.records("start")[0]["pid"].get<qint64>();
  const qint64 grandchild = fake.records("grandchild")[0]["grandchild"].get<qint64>();

  b.owner().sendDeviceCmd(a.localMode.replica()->deviceId(), QStringLiteral("run_stop"),
                          QStringLiteral("ABC-1"));
  ASSERT_TRUE(waitLong([&] {
    return b.botTexts() ==
           QStringList{QStringLiteral("⏹ Прогон остановлен владельцем")};
  })) << b.botTexts().join(u'\n').toStdString();
  EXPECT_TRUE(agentLog().contains(QStringLiteral(
      "⏹ ABC-1: прогон остановлен владельцем (кнопка run_stop)")));
  EXPECT_TRUE(waitLong([&] { return processGone(tool) && processGone(grandchild); }));
}

} // namespace
} // namespace ostrel
