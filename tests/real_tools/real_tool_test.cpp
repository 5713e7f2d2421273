// One bot turn with each real coding assistant, through the daemon, its MCP server and the
// runner sessions, against the loopback model endpoint. The tools come from the npm install of
// the coding_tools fixture; each case has a HOME and XDG folders of its own, and the tools are
// kept off every network but 127.0.0.1.

#include "agent/engine/daemon_fixture.h"
#include "agent/local_mcp.h"
#include "agent/mcp_setup.h"
#include "agent/runner/failure_patterns.h"
#include "support/build_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

const QString kTask = QStringLiteral("T1");
const QString kFailurePost = QStringLiteral("⚠ Прогон упал с ошибкой:");
const QString kBalanceText = QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты");

// The environment of one case: set for its life, the previous values back afterwards.
class ScopedEnvironment {
public:
  void set(const char *name, const QString &value) {
    if (!m_saved.contains(name))
      m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value.toUtf8());
  }
  ~ScopedEnvironment() {
    for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
      if (it.value())
        qputenv(it.key().constData(), *it.value());
      else
        qunsetenv(it.key().constData());
    }
  }

private:
  QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

// The loopback model endpoint of one case; its options as the script takes them.
class FakeModel {
public:
  FakeModel(const QString &folder, const QStringList &options)
      : m_log(folder + QStringLiteral("/model.jsonl")) {
    m_process.setProgram(QStringLiteral("node"));
    m_process.setArguments(QStringList{build_paths::fakeModelScript(), QStringLiteral("--log"), m_log} +
                           options);
    m_process.start();
    if (!m_process.waitForStarted()) {
      ADD_FAILURE() << "node could not be started (" << m_process.errorString().toStdString()
                    << "): the real-tool tests need node >= 20 on PATH";
      return;
    }
    if (!waitUntil([&] { return m_process.canReadLine(); }, 30s)) {
      ADD_FAILURE() << "the fake model did not say its port: "
                    << m_process.readAllStandardError().toStdString();
      return;
    }
    m_port = quint16(Json::parse(m_process.readLine().toStdString())["port"].get<int>());
  }
  ~FakeModel() {
    m_process.kill();
    m_process.waitForFinished();
  }

  quint16 port() const { return m_port; }
  qint64 pid() const { return m_process.processId(); }

  // The model requests so far, each with the answer it got.
  std::vector<Json> requests() const {
    std::vector<Json> found;
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
      return found;
    while (!file.atEnd()) {
      const Json entry = Json::parse(file.readLine().toStdString(), nullptr, false);
      if (entry.is_object())
        found.push_back(entry);
    }
    return found;
  }

private:
  QString m_log;
  QProcess m_process;
  quint16 m_port = 0;
};

// Reads one /proc file of a process; empty when it is gone or not ours.
QByteArray procFile(const QString &pid, const char *name) {
  QFile file(QStringLiteral("/proc/") + pid + u'/' + QLatin1String(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names of the tools a model request offered, for the log of a failed case.
std::string toolNames(const Json &tools) {
  std::string names;
  if (tools.is_array())
    for (const Json &tool : tools) {
      const Json named = tool.contains("function") ? tool["function"] : tool;
      names += named.value("name", tool.value("type", std::string("?"))) + ' ';
    }
  return names;
}

// The files below `root` that another user could read (the file and every folder on its way
// from `root` open to the group or to others) and that hold one of `secrets`.
QStringList exposedSecrets(const QString &root, const QStringList &secrets, const QStringList &skipped) {
  QStringList found;
  QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    if (skipped.contains(path))
      continue;
    bool group = files.fileInfo().permissions() & QFile::ReadGroup;
    bool others = files.fileInfo().permissions() & QFile::ReadOther;
    for (QString folder = files.fileInfo().path(); folder.size() > root.size();
         folder = QFileInfo(folder).path()) {
      group = group && (QFileInfo(folder).permissions() & QFile::ExeGroup);
      others = others && (QFileInfo(folder).permissions() & QFile::ExeOther);
    }
    if (!group && !others)
      continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      continue;
    const QByteArray text = file.readAll();
    for (const QString &secret : secrets)
      if (text.contains(secret.toUtf8()))
        found.append(path + QStringLiteral(" (") + QString::number(int(file.permissions()), 16) + u')');
  }
  return found;
}

bool alive(const QString &pid) {
  const QByteArray stat = procFile(pid, "stat");
  return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

class RealTool : public DaemonFixture, public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    // The production limits: only the tools' own retries are shortened, per case.
    timings.runner = RunnerTimings{};
    timings.pulse = 1s;
    timings.killTreeWait = DaemonTimings{}.killTreeWait;
    ASSERT_TRUE(home.isValid());
    const QString root = home.path();
    for (const char *folder : {"/config", "/data", "/cache", "/state", "/codex"})
      QDir().mkpath(root + QLatin1String(folder));
    environment.set("HOME", root);
    environment.set("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    environment.set("XDG_DATA_HOME", root + QStringLiteral("/data"));
    environment.set("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    environment.set("XDG_STATE_HOME", root + QStringLiteral("/state"));
    environment.set("CODEX_HOME", root + QStringLiteral("/codex"));
    // No update, telemetry, catalogue or plugin fetch: only the model on 127.0.0.1 is reached.
    for (const char *name :
         {"DISABLE_AUTOUPDATER", "DISABLE_TELEMETRY", "DISABLE_ERROR_REPORTING",
          "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL",
          "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_DEFAULT_PLUGINS",
          "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_CLAUDE_CODE",
          "OPENCODE_DISABLE_EXTERNAL_SKILLS"})
      environment.set(name, QStringLiteral("1"));
    environment.set("NO_PROXY", QStringLiteral("127.0.0.1,localhost"));
  }

  void TearDown() override {
    if (HasFailure() && model)
      for (const Json &request : model->requests())
        std::fprintf(stderr, "model: %s %s, tools %s\n", request.value("path", "").c_str(),
                     request.value("answer", "").c_str(),
                     toolNames(request.value("body", Json::object()).value("tools", Json::array())).c_str());
    DaemonFixture::TearDown();
    mcp.reset();
    const QStringList left = toolProcesses();
    EXPECT_TRUE(waitUntil([&] { return toolProcesses().isEmpty(); }, 5s))
        << "processes of the tool left: " << left.join(u' ').toStdString();
    model.reset();
  }

  QString kind() const { return QString::fromLatin1(GetParam()); }

  // The bot as the app builds it: its MCP server, its tool's configuration, its provider on the
  // fake model (started with `modelOptions`), the daemon.
  void startBot(const QStringList &modelOptions = {}) {
    model = std::make_unique<FakeModel>(
        home.path(), QStringList{QStringLiteral("--task-key"), QStringLiteral("ABC-1")} + modelOptions);
    ASSERT_NE(model->port(), 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(model->port());
    const bool claude = kind() == QStringLiteral("claude");
    const ModelProvider provider{QStringLiteral("fake"),
                                 QStringLiteral("Fake"),
                                 claude ? QStringLiteral("anthropic") : QStringLiteral("openai-compatible"),
                                 claude ? base : base + QStringLiteral("/v1"),
                                 QStringLiteral("sk-fake"),
                                 {QStringLiteral("fake-model")}};
    const std::optional<QString> modelName =
        claude ? std::nullopt : std::optional(QStringLiteral("fake-model"));
    mcp = std::make_unique<LocalMcp>(
        *bot, [] { return QStringLiteral("Устав"); }, [] { return std::optional<QString>(); });
    const LocalMcpAddress address = runTask(mcp->start());
    mcpToken = address.token;
    const QString configPath = work.filePath(QStringLiteral("bot/config.json"));
    QDir().mkpath(work.filePath(QStringLiteral("bot")));
    const int mcpPort = silentMcp.isListening() ? silentMcp.serverPort() : address.port;
    const QString mcpPath =
        runTask(writeBotMcpConfig(modelName, configPath, provider, kind(),
                                  QStringLiteral("http://127.0.0.1:%1").arg(mcpPort), address.token));
    const QString tool = build_paths::codingToolsDir() + QStringLiteral("/node_modules/.bin/") + kind();
    runner = AgentRunner::byName(kind(), mcpPath, modelName, tool, provider);
    config.runner = kind();
    config.model = modelName;
    startDaemon(kind());
  }

  // A new model on the same port: what the bot's provider names answers otherwise from now on.
  void restartModel(const QStringList &options) {
    const quint16 port = model->port();
    model.reset();
    model = std::make_unique<FakeModel>(home.path(),
                                        QStringList{QStringLiteral("--task-key"), QStringLiteral("ABC-1"),
                                                    QStringLiteral("--port"), QString::number(port)} +
                                            options);
    ASSERT_EQ(model->port(), port);
  }

  // The tool's own retries of a failed request, shortened to keep the case short.
  void shortenRetries() {
    environment.set("CLAUDE_CODE_MAX_RETRIES", QStringLiteral("2"));
    QFile codexConfig(home.path() + QStringLiteral("/codex/config.toml"));
    ASSERT_TRUE(codexConfig.open(QIODevice::WriteOnly));
    codexConfig.write("[model_providers.fake]\nrequest_max_retries = 1\nstream_max_retries = 1\n");
  }

  // Every living process started with this case's HOME, but the fake model.
  QStringList toolProcesses() const {
    const QByteArray marker = "HOME=" + home.path().toUtf8() + '\0';
    const QString model = this->model ? QString::number(this->model->pid()) : QString();
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (pid == model || pid.toLongLong() <= 0 || pid.toLongLong() == ::getpid())
        continue;
      if ((procFile(pid, "environ") + '\0').contains(marker) && alive(pid))
        found.append(pid + u':' + QString::fromUtf8(procFile(pid, "cmdline")).replace(u'\0', u' ').trimmed());
    }
    return found;
  }

  // The run's end: the bot's failure post or the end of the run without one.
  bool runEnded() { return !daemon->isRunning(QStringLiteral("ABC-1")) && !progressText(kTask); }

  std::optional<QString> failurePost() {
    for (const QString &text : botTexts(kTask))
      if (text.startsWith(kFailurePost))
        return text;
    return std::nullopt;
  }

  // Says `text` as the owner and waits at most `limit` for the run to end; gives the time.
  std::chrono::milliseconds ownerAsks(const QString &text, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    ownerSays(kTask, text);
    EXPECT_TRUE(waitUntil([&] { return daemon->isRunning(QStringLiteral("ABC-1")); }, 20s));
    EXPECT_TRUE(waitUntil([&] { return runEnded(); }, limit)) << "the run did not end in time";
    return std::chrono::milliseconds(clock.elapsed());
  }

  QTemporaryDir home;
  QString mcpToken;
  // When listening, the bot's tools are configured at this port, where nothing ever answers.
  QTcpServer silentMcp;
  ScopedEnvironment environment;
  std::unique_ptr<FakeModel> model;
  std::unique_ptr<LocalMcp> mcp;
};

TEST_P(RealTool, ATurnCommentsAsTheBotAndASecondMessageResumesTheConversation) {
  startBot();
  ownerAsks(QStringLiteral("Сделай вход"), 180s);
  EXPECT_EQ(failurePost(), std::nullopt);
  QStringList texts = botTexts(kTask);
  EXPECT_TRUE(texts.contains(QStringLiteral("Комментарий бота 1"))) << texts.join(u'|').toStdString();
  const std::vector<Json> first = model->requests();
  // Every tool of the bot's server was offered to the model with the call.
  const auto call =
      std::find_if(first.begin(), first.end(), [](const Json &r) { return r["answer"] == "tool"; });
  ASSERT_NE(call, first.end());
  const std::string offered = (*call)["body"].value("tools", Json::array()).dump();
  for (const char *tool : {"ostrel_guide", "list_projects", "get_board", "get_task", "get_comments",
                           "add_comment", "update_status", "create_task", "get_context", "update_context"})
    EXPECT_NE(offered.find(tool), std::string::npos) << tool;
  ASSERT_TRUE(daemon->sessionStore()[QStringLiteral("ABC-1")].has_value());

  ownerAsks(QStringLiteral("И выход"), 180s);
  EXPECT_EQ(failurePost(), std::nullopt);
  texts = botTexts(kTask);
  EXPECT_TRUE(texts.contains(QStringLiteral("Комментарий бота 2"))) << texts.join(u'|').toStdString();
  EXPECT_TRUE(logHasPrefix(QStringLiteral("↻ ABC-1: продолжаю сессию ")));
  EXPECT_FALSE(logHasPrefix(QStringLiteral("↻ ABC-1: сессия ")));
  // The resumed conversation brings the first turn's call along.
  const std::vector<Json> all = model->requests();
  ASSERT_GT(all.size(), first.size());
  EXPECT_NE(all.back()["body"].dump().find("Комментарий бота 1"), std::string::npos);
}

TEST_P(RealTool, ABotInAFreshRepositoryOnMasterAnswersInAWorktree) {
  // `git init` as Debian's git leaves it: branch "master", one commit, no remote.
  const QString repo = work.filePath(QStringLiteral("repo"));
  const auto git = [&](const QStringList &arguments) {
    QProcess process;
    process.setWorkingDirectory(work.path());
    process.start(QStringLiteral("git"), QStringList{QStringLiteral("-C"), repo, QStringLiteral("-c"),
                                                     QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                                                     QStringLiteral("user.email=test@example.org")} +
                                             arguments);
    process.waitForFinished(-1);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
  };
  QDir().mkpath(repo);
  git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master")});
  git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
       QStringLiteral("first")});
  config.workdir = repo;
  startBot();
  ownerAsks(QStringLiteral("Сделай вход"), 180s);
  EXPECT_EQ(failurePost(), std::nullopt);
  EXPECT_TRUE(botTexts(kTask).contains(QStringLiteral("Комментарий бота 1")))
      << botTexts(kTask).join(u'|').toStdString();
  // The task's branch starts from master, and the tool worked in the task's worktree.
  EXPECT_EQ(git({QStringLiteral("rev-parse"), QStringLiteral("abc-1")}),
            git({QStringLiteral("rev-parse"), QStringLiteral("master")}));
  const std::vector<Json> requests = model->requests();
  const std::string worktree = work.filePath(QStringLiteral("runs/abc-1")).toStdString();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const Json &request) {
    return request.value("body", Json::object()).dump().find(worktree) != std::string::npos;
  }));
}

TEST_P(RealTool, TurnsLeaveNoSecretReadableByOtherUsers) {
  // Codex's home as a user who has used codex has it: open to others to read.
  const QString codexHome = home.path() + QStringLiteral("/codex");
  QFile::setPermissions(codexHome, QFile::permissions(codexHome) | QFile::ReadGroup | QFile::ExeGroup |
                                       QFile::ReadOther | QFile::ExeOther);
  startBot();
  ownerAsks(QStringLiteral("Сделай вход"), 180s);
  ownerAsks(QStringLiteral("И выход"), 180s);
  ASSERT_EQ(failurePost(), std::nullopt);
  const QStringList secrets{QStringLiteral("sk-fake"), mcpToken};
  const QStringList skipped{home.path() + QStringLiteral("/model.jsonl")};
  EXPECT_EQ(exposedSecrets(home.path(), secrets, skipped), QStringList());
  EXPECT_EQ(exposedSecrets(work.path(), secrets, skipped), QStringList());
}

TEST_P(RealTool, ATurnWithoutTheBotsToolsFailsInsteadOfAnswering) {
  if (kind() != QStringLiteral("codex"))
    GTEST_SKIP() << "only codex is told that the bot's server is required";
  // The server takes the connection and never answers, past any start-up wait of codex.
  ASSERT_TRUE(silentMcp.listen(QHostAddress::LocalHost));
  startBot();
  ownerAsks(QStringLiteral("Вопрос"), 180s);
  EXPECT_TRUE(failurePost()) << botTexts(kTask).join(u'|').toStdString();
  for (const QString &text : botTexts(kTask))
    EXPECT_FALSE(text.startsWith(QStringLiteral("Готово"))) << "an answer without the bot's tools was posted";
  EXPECT_FALSE(logHasPrefix(QStringLiteral("✔ ABC-1")));
}

TEST_P(RealTool, ARequestRefusedWithoutRetryFailsTheRunWithTheToolsText) {
  startBot({QStringLiteral("--fail"), QStringLiteral("400")});
  const auto took = ownerAsks(QStringLiteral("Вопрос"), 60s);
  ASSERT_TRUE(failurePost()) << botTexts(kTask).join(u'|').toStdString();
  EXPECT_TRUE(failurePost()->contains(QStringLiteral("marker 4711"))) << failurePost()->toStdString();
  EXPECT_LT(took, 60s);
}

TEST_P(RealTool, AServerErrorOnEveryRequestFailsTheRunOnceTheToolsRetriesAreSpent) {
  shortenRetries();
  startBot({QStringLiteral("--fail"), QStringLiteral("500")});
  const auto took = ownerAsks(QStringLiteral("Вопрос"), 150s);
  ASSERT_TRUE(failurePost()) << botTexts(kTask).join(u'|').toStdString();
  // The tool's own retries, shortened for claude and codex, plus half a minute; OpenCode's own
  // back-off spends about 90 s.
  EXPECT_LT(took, kind() == QStringLiteral("opencode") ? 120s : 60s);
  std::printf("%s: a run against a failing endpoint ended after %lld ms\n", GetParam(),
              static_cast<long long>(took.count()));
}

TEST_P(RealTool, AServerErrorOnAResumedTurnAndItsColdStartKeepsTheConversation) {
  shortenRetries();
  startBot();
  ownerAsks(QStringLiteral("Сделай вход"), 180s);
  ASSERT_EQ(failurePost(), std::nullopt);
  const std::optional<QString> conversation = daemon->sessionStore()[QStringLiteral("ABC-1")];
  ASSERT_TRUE(conversation);

  // The model fails every request of the next run: the resumed attempt and the cold start.
  restartModel({QStringLiteral("--fail"), QStringLiteral("500")});
  ownerAsks(QStringLiteral("И выход"), 240s);
  ASSERT_TRUE(failurePost()) << botTexts(kTask).join(u'|').toStdString();
  EXPECT_TRUE(logHasPrefix(QStringLiteral("↻ ABC-1: сессия ")));
  EXPECT_EQ(daemon->sessionStore()[QStringLiteral("ABC-1")], conversation);

  // With the model back, the next message continues the first conversation.
  restartModel({});
  const auto coldStarts = [&] {
    return std::count_if(logLines.begin(), logLines.end(), [](const QString &line) {
      return line.startsWith(QStringLiteral("↻ ABC-1: сессия "));
    });
  };
  const auto coldBefore = coldStarts();
  ownerAsks(QStringLiteral("Ещё раз"), 180s);
  EXPECT_TRUE(botTexts(kTask).first().startsWith(QStringLiteral("Комментарий бота")))
      << botTexts(kTask).join(u'|').toStdString();
  EXPECT_EQ(coldStarts(), coldBefore) << "the conversation was not resumed";
  EXPECT_EQ(daemon->sessionStore()[QStringLiteral("ABC-1")], conversation);
}

TEST_P(RealTool, AQuotaAnswerFailsTheRun) {
  startBot({QStringLiteral("--fail"), QStringLiteral("quota")});
  ownerAsks(QStringLiteral("Вопрос"), 150s);
  ASSERT_TRUE(failurePost()) << botTexts(kTask).join(u'|').toStdString();
  // OpenCode's output is not read for the balance: its own error text stands.
  const bool balance = failurePost()->contains(kBalanceText);
  EXPECT_EQ(balance, kind() != QStringLiteral("opencode")) << failurePost()->toStdString();
}

TEST_P(RealTool, AContextOverflowThatNeverClearsFailsTheRun) {
  startBot({QStringLiteral("--fail"), QStringLiteral("context")});
  const auto took = ownerAsks(QStringLiteral("Вопрос"), 240s);
  ASSERT_TRUE(failurePost()) << botTexts(kTask).join(u'|').toStdString();
  EXPECT_TRUE(contextWindowRe().match(*failurePost()).hasMatch()) << failurePost()->toStdString();
  std::printf("%s: a run under a context overflow ended after %lld ms and %zu model requests\n", GetParam(),
              static_cast<long long>(took.count()), model->requests().size());
}

TEST_P(RealTool, ATurnProcessKilledFromOutsideLeavesNothingBehind) {
  // The model holds its answer, a call of add_comment, until after the kill.
  startBot({QStringLiteral("--delay-ms"), QStringLiteral("6000")});
  ownerSays(kTask, QStringLiteral("Вопрос"));
  ASSERT_TRUE(waitUntil([&] { return !model->requests().empty(); }, 120s));
  // The turn's process is the daemon's own child.
  QString turnProcess;
  for (const QString &entry : toolProcesses()) {
    const QString pid = entry.section(u':', 0, 0);
    const QByteArray stat = procFile(pid, "stat");
    if (stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == ::getpid())
      turnProcess = pid;
  }
  ASSERT_FALSE(turnProcess.isEmpty()) << toolProcesses().join(u' ').toStdString();
  ::kill(static_cast<pid_t>(turnProcess.toLongLong()), SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return failurePost().has_value(); }, 30s));
  EXPECT_TRUE(waitUntil([&] { return toolProcesses().isEmpty(); }, 5s))
      << toolProcesses().join(u' ').toStdString();
  // The held answer goes out to nobody; a survivor would post the comment now.
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::vector<Json> requests = model->requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const Json &r) { return r.value("sent", false); });
      },
      20s));
  EXPECT_FALSE(waitUntil(
      [&] {
        const QStringList texts = botTexts(kTask);
        return std::any_of(texts.begin(), texts.end(), [](const QString &text) {
          return text.startsWith(QStringLiteral("Комментарий бота"));
        });
      },
      2s));
}

INSTANTIATE_TEST_SUITE_P(Tools, RealTool, ::testing::Values("claude", "codex", "opencode"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

} // namespace
} // namespace ostrel::test
