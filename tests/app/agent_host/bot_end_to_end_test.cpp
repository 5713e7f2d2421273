// One account on two devices over the fake service, each wired as the app wires it (local mode,
// sync, live socket, device hub). Device A hosts a bot working in a real Git repository with a
// fake coding assistant; the owner works on device B and sees the bot's answers by sync. The bot
// is configured by hand, or set up, changed and deleted through the bot screens' real dialogs.

#include "agent/config.h"
#include "agent/engine/git_sandbox.h"
#include "agent/runner/fake_runner.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/agent_host/mac_bot_files.h"
#include "app/live/live_messages.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/page/agent_details/agent_details_holder.h"
#include "app/page/bot_setup/bot_screens.h"
#include "app/page/bots/agents_holder.h"
#include "app/page/bots/providers_holder.h"
#include "app/page/comments/comment_list_holder.h"
#include "app/support/desktop_live_socket.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "app/support/scoped_language.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "platform/host_tools.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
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
    // The viewer the board hands the task view.
    thread->start(kTaskId, QStringLiteral("P1"), runTask(owner().whoami()));
    EXPECT_TRUE(waitLong([&] { return thread->loaded(); }));
    return thread;
  }
  // The bot's comments on the task, newest first.
  QStringList botTexts(const QString &botId = kBotId) const {
    QStringList texts;
    for (const CommentView &comment : runTask(owner().getTaskComments(kTaskId)))
      if (comment.author.id == botId)
        texts.append(comment.message);
    return texts;
  }
  // The account's bots as this device lists them.
  QStringList agentIds() const {
    QStringList ids;
    for (const AgentView &agent : runTask(owner().getMyAgents()).agents)
      ids.append(agent.user.id);
    return ids;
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
  // In the bots folder of the sandbox's home, where the host looks for bots.
  QString configPath = agentsDir() + QStringLiteral("/helper/config.json");
  Ostrel rest{QStringLiteral("http://127.0.0.1:9"), std::make_shared<FixedTokenProvider>(),
              [] { return std::optional<QString>(); }};
  AgentService host{AgentServiceParts{
      .localMode = a.localMode,
      .deviceHub = a.hub,
      .appLog = {},
      .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
      .rest = rest,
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

// This machine as the bot screens see it: the runners looked up on the real PATH, the folder
// chooser answering the repository.
class WizardHostTools final : public HostTools {
public:
  QCoro::Task<std::optional<int>> batteryLevel() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> pickDirectory() override { co_return picked; }
  QCoro::Task<RunnerLookup> findRunner(QString runner) override {
    return system.findRunner(std::move(runner));
  }
  QString hostName() const override { return QStringLiteral("bothost.lan"); }

  std::optional<QString> picked;
  SystemHostTools system;
};

// Copies of the fake under the runners' names in a folder put first on PATH (the rest stays for
// git); the old PATH comes back afterwards. The fake learns its kind from its file name.
class RunnersOnPath {
public:
  explicit RunnersOnPath(const QStringList &kinds) : m_saved(qgetenv("PATH")) {
    for (const QString &kind : kinds) {
      const QString target = pathOf(kind);
      EXPECT_TRUE(QFile::copy(FakeRunner::executable(kind.toLatin1().constData()), target) &&
                  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
          << target.toStdString();
    }
    qputenv("PATH", m_dir.path().toUtf8() + ':' + m_saved);
  }
  ~RunnersOnPath() { qputenv("PATH", m_saved); }
  RunnersOnPath(const RunnersOnPath &) = delete;
  RunnersOnPath &operator=(const RunnersOnPath &) = delete;

  QString pathOf(const QString &kind) const { return QDir(m_dir.path()).filePath(kind); }

private:
  QTemporaryDir m_dir;
  QByteArray m_saved;
};

// Device A's Bots tab and a bot's details page, each a real page in a window of its own, wired
// through the bot screens' hooks and parts as the app wires them.
class BotScreensTest : public BotEndToEndTest {
protected:
  void TearDown() override {
    detailsView.reset();
    tabView.reset();
    BotEndToEndTest::TearDown();
  }

  BotScreenServices services() {
    return BotScreenServices{
        .api = [this]() -> OstrelApi & { return a.owner(); },
        .localApi = [this] { return a.localMode.api(); },
        .agentService = host,
        .tools = tools,
        .feedback = a.feedback,
        .loadProviders = [this] { return loadProviders(secrets); },
        .check = BotCheckParts{.replica = [this] { return a.localMode.replica(); }, .timings = fastTimings()},
    };
  }

  void openBotsTab() {
    tab = new AgentsHolder(AgentsParts{
        .localMode = a.localMode,
        .api = [this]() -> OstrelApi & { return a.owner(); },
        .rest = rest,
        .baseUrl = [this] { return service.baseUrl(); },
        .agentService = host,
        .macBots = [] { return localMacBots(); },
        .feedback = a.feedback,
        .hooks = botScreenHooks(
            services(), [this](AgentsHolder &holder, const AgentView &agent,
                               const std::optional<MacBot> &config) { openDetails(holder, agent, config); }),
        .nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); },
        .refetchDelay = 50ms,
    });
    auto *providers = new ProvidersSection(secrets, a.feedback, nullptr, ProviderFetchLimits{});
    // The page owns both, as it owns those it makes itself: their dialogs open over it.
    QQmlEngine::setObjectOwnership(tab, QQmlEngine::JavaScriptOwnership);
    QQmlEngine::setObjectOwnership(providers, QQmlEngine::JavaScriptOwnership);
    tabView = std::make_unique<QmlView>();
    ASSERT_TRUE(tabView->loadFile(QStringLiteral("page/bots/qml/AgentsPage.qml"),
                                  {{QStringLiteral("holder"), QVariant::fromValue(tab.data())},
                                   {QStringLiteral("providersSection"), QVariant::fromValue(providers)},
                                   {QStringLiteral("width"), 640},
                                   {QStringLiteral("height"), 760}}));
    tabView->resize(640, 760);
    tab->setParent(tabView->item());
    providers->setParent(tabView->item());
    ASSERT_TRUE(waitLong([&] { return tab->loaded(); }));
  }

  // What the app's hook does through the router: the details page over the tab's holder.
  void openDetails(AgentsHolder &holder, const AgentView &agent, const std::optional<MacBot> &config) {
    details = new AgentDetailsHolder(
        agentDetailsParts(&holder, nullptr, services(), [this] { detailsClosed = true; }), agent, config);
    QQmlEngine::setObjectOwnership(details, QQmlEngine::JavaScriptOwnership);
    detailsView = std::make_unique<QmlView>();
    ASSERT_TRUE(detailsView->loadFile(QStringLiteral("page/agent_details/qml/AgentDetailsPage.qml"),
                                      {{QStringLiteral("holder"), QVariant::fromValue(details.data())}}));
    detailsView->resize(560, 1000);
    detailsView->item()->setSize(QSizeF(560, 1000));
    details->setParent(detailsView->item());
  }

  static QQuickItem *shown(const QmlView &view, const QString &name) {
    for (QQuickItem *item : view.findAll(name))
      if (item->isVisible())
        return item;
    return nullptr;
  }
  // Waits for the item to show and be enabled, then clicks its middle.
  static void click(const QmlView &view, const QString &name) {
    ASSERT_TRUE(waitLong([&] {
      QQuickItem *item = shown(view, name);
      return item && item->isEnabled();
    })) << name.toStdString();
    QQuickItem *item = shown(view, name);
    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // Scrolls the list that holds the item to its end, where the item is.
  static void scrollToEndOf(const QmlView &view, const QString &name) {
    QQuickItem *item = shown(view, name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    while (item && !item->inherits("QQuickFlickable"))
      item = item->parentItem();
    ASSERT_NE(item, nullptr) << name.toStdString() << " is in no list";
    item->setProperty("contentY", std::max(0.0, item->property("contentHeight").toReal() - item->height()));
    QQuickTest::qWaitForPolish(view.window());
  }
  // The open dialog of that name. The dialog seam makes each one a child of the seam's holder,
  // which the page owns, and the page is no child of the window here.
  static QObject *openDialog(const QmlView &view, const QString &name) {
    for (QObject *child : view.item()->findChildren<QObject *>(name))
      if (child->inherits("QQuickPopup") && child->property("opened").toBool())
        return child;
    return nullptr;
  }
  // Whether some shown text of the page reads `text`, through the visual tree: the page's items
  // are no children of the window's.
  static bool showsText(const QQuickItem *item, const QString &text) {
    if (!item->isVisible())
      return false;
    if (item->property("text").toString() == text)
      return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::ranges::any_of(children, [&](const QQuickItem *child) { return showsText(child, text); });
  }
  static bool showsText(const QmlView &view, const QString &text) {
    return showsText(view.window()->contentItem(), text);
  }
  // The fake runners' starts for a session, not the lookup's "--version" or the models' list.
  std::size_t sessionStarts() const {
    const std::vector<Json> starts = fake.records("start");
    return static_cast<std::size_t>(std::ranges::count_if(starts, [](const Json &start) {
      const std::string first = start["argv"].empty() ? std::string() : start["argv"][0].get<std::string>();
      return first != "--version" && first != "models";
    }));
  }
  QQuickItem *tileOf(const QString &agentId) const {
    for (QQuickItem *tile : tabView->findAll(QStringLiteral("agentTile")))
      if (tile->property("entry").value<AgentEntry>().agentId == agentId)
        return tile;
    return nullptr;
  }
  static QStringList keysOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      return {};
    QStringList keys;
    // Held here: the items of a temporary would outlive it.
    const Json config = Json::parse(file.readAll().toStdString());
    for (const auto &[key, value] : config.items())
      keys.append(QString::fromStdString(key));
    return keys;
  }
  static Json configJson(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? Json::parse(file.readAll().toStdString(), nullptr, false)
                                          : Json();
  }

  MemorySecretStore secrets;
  WizardHostTools tools;
  QPointer<AgentsHolder> tab;
  QPointer<AgentDetailsHolder> details;
  bool detailsClosed = false;
  std::unique_ptr<QmlView> tabView;
  std::unique_ptr<QmlView> detailsView;
};

Json claudeAnswer(const char *text) {
  return {{"writes",
           {out(line({{"type", "result"},
                      {"subtype", "success"},
                      {"is_error", false},
                      {"result", text},
                      {"session_id", "sess-check"}}))}}};
}

TEST_F(BotScreensTest, TheWizardSetsUpABotThatAnswersAndItsDetailsChangeItsRunnerAndDeleteIt) {
  const test::Language language(true);
  const RunnersOnPath runners({QStringLiteral("claude"), QStringLiteral("opencode")});
  tools.picked = repo;
  fake.setScenario({{"turns", {claudeAnswer("готово")}}});
  openBotsTab();

  // "+": the name from the host, the repository as the folder, claude instead of the first
  // runner found.
  click(*tabView, QStringLiteral("addBot"));
  ASSERT_TRUE(waitLong([&] { return shown(*tabView, QStringLiteral("botNameField")) != nullptr; }));
  EXPECT_EQ(shown(*tabView, QStringLiteral("botNameField"))->property("text"), QStringLiteral("bothost"));
  click(*tabView, QStringLiteral("botNameNext"));
  click(*tabView, QStringLiteral("botWorkdirChoose"));
  ASSERT_TRUE(waitLong([&] {
    QQuickItem *folder = shown(*tabView, QStringLiteral("botWorkdir"));
    return folder && folder->property("text") == repo;
  }));
  click(*tabView, QStringLiteral("botWorkdirNext"));
  ASSERT_TRUE(waitLong([&] { return shown(*tabView, QStringLiteral("runner_claude")) != nullptr; }));
  EXPECT_TRUE(shown(*tabView, QStringLiteral("runner_opencode"))->property("selected").toBool());
  click(*tabView, QStringLiteral("runner_claude"));
  EXPECT_TRUE(shown(*tabView, QStringLiteral("runner_claude"))->property("selected").toBool());
  click(*tabView, QStringLiteral("botRunnerNext"));

  // The check passes through the real claude session; the host runs the bot.
  ASSERT_TRUE(waitLong([&] {
    return openDialog(*tabView, QStringLiteral("botSetupMessageDialog")) != nullptr;
  })) << (openDialog(*tabView, QStringLiteral("botFixDialog"))
              ? shown(*tabView, QStringLiteral("botFixOutput"))->property("text").toString().toStdString()
              : std::string("no fix dialog"));
  QObject *done = openDialog(*tabView, QStringLiteral("botSetupMessageDialog"));
  EXPECT_EQ(done->property("titleText"), QStringLiteral("Бот настроен и запущен"));
  EXPECT_EQ(a.feedback.shown.value(0), QStringLiteral("notice Настраиваю бота…"));
  const QList<AgentView> agents = runTask(a.owner().getMyAgents()).agents;
  const auto created = std::ranges::find_if(
      agents, [](const AgentView &agent) { return agent.user.name == QStringLiteral("bothost"); });
  ASSERT_NE(created, agents.end());
  const QString botId = created->user.id;
  const QString botConfig = newMacBotConfigPath(botId);
  EXPECT_EQ(sessionStarts(), 1u) << "the check's session";
  EXPECT_TRUE(host.isBotRunning(botConfig));
  EXPECT_EQ(configJson(botConfig)["runnerPath"], runners.pathOf(QStringLiteral("claude")).toStdString());
  EXPECT_EQ(configJson(botConfig)["workdir"], repo.toStdString());
  click(*tabView, QStringLiteral("botSetupOk"));
  ASSERT_TRUE(waitLong(
      [&] { return tileOf(botId) && tileOf(botId)->property("entry").value<AgentEntry>().onThisMachine; }));
  EXPECT_TRUE(showsText(*tabView, QStringLiteral("на этом компьютере")));

  // Given ABC-1 on device B, the bot answers in its thread there.
  fake.setScenario({{"turns", {AnsweringRunner{"claude", "sess-wizard"}.turn(gateFile())}}});
  GitSandbox::writeFile(gateFile(), "go");
  a.sync.poke();
  ASSERT_TRUE(waitLong([&] { return b.agentIds().contains(botId); }));
  b.owner().setProjectMember(QStringLiteral("P1"), botId, ProjectRoleType::lead);
  const std::unique_ptr<CommentListHolder> thread = b.openThread();
  runTask(b.owner().updateStatus(kTaskId, QStringLiteral("open"), botId));
  runTask(b.owner().comment(kTaskId, QStringLiteral("Сделай вход по коду")));
  ASSERT_TRUE(waitLong([&] { return threadTexts(*thread).contains(kAnswer); }))
      << threadTexts(*thread).join(u'\n').toStdString();
  EXPECT_EQ(b.botTexts(botId).count(kAnswer), 1);

  // Its details: the runner becomes opencode, every other key stays where it was, the bot restarts.
  QQuickItem *tile = tileOf(botId);
  QTest::mouseClick(tabView->window(), Qt::LeftButton, Qt::NoModifier,
                    tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2)).toPoint());
  ASSERT_TRUE(waitLong([&] { return details != nullptr; }));
  ASSERT_EQ(details->agent().user.id, botId);
  ASSERT_TRUE(details->config());
  const QStringList keys = keysOf(botConfig);
  click(*detailsView, QStringLiteral("changeSettings"));
  click(*detailsView, QStringLiteral("settingsRunner_opencode"));
  click(*detailsView, QStringLiteral("settingsSave"));
  ASSERT_TRUE(waitLong([&] {
    return a.feedback.shown.contains(QStringLiteral("notice Сохранено. Демоны перезапущены."));
  })) << a.feedback.shown.join(u'\n').toStdString();
  EXPECT_EQ(keysOf(botConfig), keys);
  EXPECT_EQ(configJson(botConfig)["runner"], "opencode");
  EXPECT_EQ(configJson(botConfig)["runnerPath"], runners.pathOf(QStringLiteral("opencode")).toStdString());
  EXPECT_TRUE(host.isBotRunning(botConfig));
  QFile log(QFileInfo(botConfig).path() + QStringLiteral("/agent.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(kRestartForSettingsReason));
  EXPECT_EQ(details->state().value("runner"), QStringLiteral("opencode"));

  // Delete: device B hears that the member has gone; the bot stops and its folder goes.
  scrollToEndOf(*detailsView, QStringLiteral("deleteBot"));
  click(*detailsView, QStringLiteral("deleteBot"));
  ASSERT_TRUE(a.feedback.confirming());
  a.feedback.answerYes();
  ASSERT_TRUE(waitLong([&] { return detailsClosed; }));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(botConfig).path()));
  EXPECT_FALSE(host.isBotRunning(botConfig));
  a.sync.poke();
  EXPECT_TRUE(waitLong([&] { return !b.agentIds().contains(botId); }));
}

} // namespace
} // namespace ostrel
