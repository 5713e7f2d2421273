/*
 * Runs verifyBotEndToEnd against fake runner processes that replay a scripted scenario, then
 * judges the returned ok flag and output text. The fixture opens a real local replica in temporary
 * folders and creates an agent in it, so the check has an actual member to run as. A test first
 * sets the fake's scenario, then builds a BotCheck with check() and its limits with parts(), and
 * may change those before the run. Afterwards the records the fake kept and the files beside the
 * bot's config show what was started and how.
 */
#include "app/agent_host/bot_check.h"

#include "agent/runner/fake_runner.h"
#include "agent/temp_home.h"
#include "app/local/local_mode.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::out;
using test::runTask;

// The fake writes its output verbatim, so the newline that ends each JSON record has to be added
// here.
std::string line(const Json &object) {
  return object.dump() + "\n";
}
Json claudeResult(const std::string &text) {
  return {{"type", "result"},
          {"subtype", "success"},
          {"is_error", false},
          {"result", text},
          {"session_id", "s-1"}};
}
Json codexMessage(const std::string &text) {
  return {{"type", "item.completed"}, {"item", {{"id", "i1"}, {"type", "agent_message"}, {"text", text}}}};
}
// The codex answer and the end of its turn are separate records, so a scenario has to write
// codexMessage first and this after it.
const Json codexTurnCompleted = {{"type", "turn.completed"}, {"usage", Json::object()}};

class BotCheckTest : public ::testing::Test {
protected:
  // The order matters: the bootstrap has to be opened and completed before api() is used to create
  // the agent. Only the folder for the config is made; no config.json is written, as the check
  // receives its settings in BotCheck.
  void SetUp() override {
    runTask(localMode.openForBootstrap(QStringLiteral("owner@example.org")));
    runTask(localMode.completeBootstrap(QStringLiteral("owner@example.org")));
    memberId = runTask(localMode.api()->createAgent(QStringLiteral("Проверка"))).agent.id;
    configPath = home.path() + QStringLiteral("/.ostrel/agents/local-bot/config.json");
    QDir().mkpath(QFileInfo(configPath).path());
  }

  // The model is a single space rather than empty, so each check built here also covers a blank
  // model name.
  BotCheck check(const char *runner, std::optional<ModelProvider> provider = std::nullopt) const {
    return BotCheck{.configPath = configPath,
                    .model = QStringLiteral(" "),
                    .provider = std::move(provider),
                    .runner = QString::fromLatin1(runner),
                    .runnerPath = test::FakeRunner::executable(runner),
                    .memberId = memberId,
                    .workdir = home.path()};
  }

  BotCheckParts parts() {
    BotCheckParts parts;
    parts.replica = [this] { return localMode.replica(); };
    parts.startLimit = 5s;
    // Long enough for a loaded machine; only the silence case waits it out, with its own.
    parts.answerLimit = 20s;
    parts.timings = test::fastTimings();
    return parts;
  }

  // Members are built in this order and destroyed in reverse. home comes first so that the
  // environment already points at the temporary folder when the later members are built, and is
  // restored after they are gone. localMode takes preferences and the support path, so both must
  // precede it.
  test::TempHome home;
  QTemporaryDir support;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, support.path()};
  test::FakeRunner fake;
  QString memberId;
  QString configPath;
};

// The codex text is padded with spaces, yet the expected output is the bare word, so surrounding
// whitespace must be trimmed before the answer is compared and reported.
TEST_F(BotCheckTest, EachRunnerAnsweringTheWordPasses) {
  const struct {
    const char *runner;
    Json scenario;
  } cases[] = {
      {"claude", {{"turns", {{{"writes", {out(line(claudeResult("готово")))}}}}}}},
      {"codex",
       {{"turns", {{{"writes", {out(line(codexMessage(" готово "))), out(line(codexTurnCompleted))}}}}}}},
      {"opencode", {{"turns", {{{"answer", "готово"}}}}}},
  };
  for (const auto &c : cases) {
    fake.setScenario(c.scenario);
    const BotCheckResult result = runTask(verifyBotEndToEnd(check(c.runner), parts()));
    EXPECT_TRUE(result.ok) << c.runner << ": " << result.output.toStdString();
    EXPECT_EQ(result.output, QStringLiteral("готово")) << c.runner;
  }
}

// Two blanks count as no answer and give an empty output. The error case hangs after its record,
// so the failure has to come from that record and not from the process ending.
TEST_F(BotCheckTest, AnEmptyAnswerAnErrorOrSilenceFails) {
  const struct {
    const char *name;
    Json scenario;
    QString output;
  } cases[] = {
      {"empty answer", {{"turns", {{{"writes", {out(line(claudeResult("  ")))}}}}}}, QString()},
      {"error",
       {{"turns",
         {{{"writes",
            {out(line({{"type", "result"}, {"is_error", true}, {"result", "API Error: 500 upstream"}}))}},
           {"hang", true}}}}},
       QStringLiteral("Агент завершился с ошибкой: API Error: 500 upstream")},
      {"silence",
       {{"turns", {{{"hang", true}}}}, {"eofDelayMs", 60000}},
       QStringLiteral("Раннер не ответил за 0.4 с")},
  };
  for (const auto &c : cases) {
    fake.setScenario(c.scenario);
    BotCheckParts limited = parts();
    // The limit appears in the expected message: 400 ms is reported as 0.4 seconds.
    if (std::string(c.name) == "silence")
      limited.answerLimit = 400ms;
    const BotCheckResult result = runTask(verifyBotEndToEnd(check("claude"), limited));
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
}

TEST_F(BotCheckTest, TheRunnerReachesALoopbackServerForTheBotThatStopsAfterwards) {
  fake.setScenario({{"turns", {{{"writes", {out(line(claudeResult("готово")))}}}}}});
  ASSERT_TRUE(runTask(verifyBotEndToEnd(check("claude"), parts())).ok);

  // The file is read after the check has returned, so it outlives the run and still gives the port
  // that the server used.
  QFile file(QFileInfo(configPath).path() + QStringLiteral("/claude-mcp.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json server = Json::parse(file.readAll().toStdString())["mcpServers"]["ostrel"];
  const QUrl url(QString::fromStdString(server["url"].get<std::string>()));
  EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
  const std::string authorization = server["headers"]["Authorization"].get<std::string>();
  EXPECT_EQ(authorization.rfind("Bearer ", 0), 0u);
  // The header is the 7 characters of the prefix plus a 64-character token, 71 in all.
  EXPECT_EQ(authorization.size(), std::string("Bearer ").size() + 64);
  EXPECT_EQ(fake.argv().contains(QStringLiteral("--mcp-config")), true);

  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(url.port()));
  EXPECT_FALSE(socket.waitForConnected(1000)) << "nothing listens once the check has ended";
}

TEST_F(BotCheckTest, WithoutAReplicaItFailsWithTheHostsText) {
  BotCheckParts noReplica = parts();
  noReplica.replica = [] { return static_cast<Replica *>(nullptr); };
  const BotCheckResult result = runTask(verifyBotEndToEnd(check("claude"), noReplica));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.output, QStringLiteral("Бот — над репликой приложения: войдите в аккаунт"));
  // No start record means the check gave up before launching a runner process.
  EXPECT_TRUE(fake.records("start").empty());
}

TEST_F(BotCheckTest, AProviderThatCannotServeTheRunnerRaises) {
  const ModelProvider provider{.id = QStringLiteral("p"),
                               .name = QStringLiteral("P"),
                               .kind = QStringLiteral("openai-compatible"),
                               .baseURL = QStringLiteral("http://127.0.0.1:9/v1")};
  // An unusable provider surfaces as an exception through runTask, unlike a missing replica, which
  // comes back as a failed result with a text.
  EXPECT_THROW(runTask(verifyBotEndToEnd(check("claude", provider), parts())), OstrelError);
  EXPECT_TRUE(fake.records("start").empty());
}

} // namespace
} // namespace ostrel
