/*
 * Runs ClaudeSession against a fake command-line tool that plays back a scenario and records its
 * arguments, environment and input. A test writes the scenario, starts a session, waits for
 * listener events or for the tool's records, then compares what went in with what came out.
 * Messages of later turns reach the same running tool as further input lines. The tool works
 * beside the test, so its records are polled before they are read. The last test needs no process
 * and checks the progress line built from single events.
 */
#include "agent/claude_session.h"

#include "agent/runner/fake_runner.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::err;
using test::out;
using test::pause;

std::string resultLine(const std::string &text, const std::string &sessionId = "s-1") {
  return Json{{"type", "result"},
              {"subtype", "success"},
              {"is_error", false},
              {"result", text},
              {"session_id", sessionId}}
             .dump() +
         "\n";
}

class ClaudeSessionTest : public ::testing::Test {
protected:
  std::shared_ptr<const AgentRunner> runner(std::optional<QString> model = std::nullopt,
                                            std::optional<ModelProvider> provider = std::nullopt) {
    return AgentRunner::byName(QStringLiteral("claude"), fake.folder() + QStringLiteral("/claude-mcp.json"),
                               model, test::FakeRunner::executable("claude"), provider);
  }

  // Returns once the tool has been started and the fixture's listener subscribed, so turns and the
  // end are counted from here on. The tail callback captures the fixture, so the returned session
  // must not outlive it; locals of a test body meet that.
  std::unique_ptr<ClaudeSession> start(const Json &scenario, std::optional<QString> resumeId = std::nullopt,
                                       std::shared_ptr<const AgentRunner> withRunner = nullptr) {
    // The scenario file must be in place before the process starts, since the environment handed
    // to the tool just names its path.
    fake.setScenario(scenario);
    auto session = test::runTask(ClaudeSession::start(
        withRunner ? withRunner : runner(), QStringLiteral("первый вопрос"), fake.folder(),
        [this](const QString &text) { tails.append(text); }, resumeId, timings));
    events.follow(*session);
    return session;
  }

  test::FakeRunner fake;
  RunnerTimings timings = test::fastTimings();
  test::SessionEvents events;
  QStringList tails;
};

// Compares the whole command line in order, so an added, dropped or moved flag fails here. The
// provider's address loses its trailing slash on the way, and its key travels in the environment,
// not among the arguments.
TEST_F(ClaudeSessionTest, StartsWithTheExactArgumentsEnvironmentAndFirstInputLine) {
  const ModelProvider anthropic{QStringLiteral("p1"),        QStringLiteral("Acme"),
                                QStringLiteral("anthropic"), QStringLiteral("https://llm.example/"),
                                QStringLiteral("sk-secret"), {}};
  auto session = start(Json::object(), QStringLiteral("sess-9"), runner(QStringLiteral("opus"), anthropic));
  // A started process may not have recorded anything yet. Waiting for its first input keeps the
  // reads below from running too early.
  ASSERT_TRUE(test::waitUntil([&] { return !fake.inputs().isEmpty(); }));
  const QString settings =
      QStringLiteral("--settings={\"env\":{\"ENABLE_TOOL_SEARCH\":\"false\"},\"disableAllHooks\":true}");
  // Guards the expected literal itself, which is easy to damage among its escapes: 11 characters
  // for --settings= and 61 for the JSON.
  EXPECT_EQ(settings.size(), 72);
  EXPECT_EQ(fake.argv(),
            (QStringList{QStringLiteral("-p"), QStringLiteral("--model"), QStringLiteral("opus"),
                         QStringLiteral("--resume"), QStringLiteral("sess-9"), QStringLiteral("--mcp-config"),
                         fake.folder() + QStringLiteral("/claude-mcp.json"),
                         QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("--verbose"),
                         QStringLiteral("--input-format"), QStringLiteral("stream-json"),
                         QStringLiteral("--output-format"), QStringLiteral("stream-json"), settings}));
  const Json start = fake.records("start").front();
  EXPECT_EQ(start["cwd"], fake.folder().toStdString());
  EXPECT_EQ(start["env"]["ANTHROPIC_BASE_URL"], "https://llm.example");
  EXPECT_EQ(start["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-secret");
  EXPECT_EQ(fake.inputs(),
            QStringList{QStringLiteral(
                "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"первый вопрос\"}}")});
  EXPECT_EQ(session->conversationId(), std::nullopt);
  test::runTask(session->finish());
}

// Follows text and id over three results: один with s-1, then no text and an empty id, then два
// with s-2. The final event must carry два and s-2, so a later non-empty id does replace the
// earlier one.
TEST_F(ClaudeSessionTest, TwoTurnsThenFinishEndWithoutErrorAndTheSecondResult) {
  const Json system = {{"type", "system"}, {"session_id", "s-1"}};
  const Json assistant = {
      {"type", "assistant"},
      {"session_id", ""},
      {"message",
       {{"content",
         {{{"type", "text"}, {"text", "думаю"}},
          {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "ls  -la"}}}}}}}}};
  // The line is cut after 20 bytes and sent with a 30 ms pause, so the session first gets
  // incomplete JSON and has to hold it until the newline arrives.
  const std::string assistantLine = assistant.dump() + "\n";
  auto session = start({{"turns",
                         {{{"writes",
                            {out(system.dump() + "\n" + assistantLine.substr(0, 20)), pause(30),
                             out(assistantLine.substr(20)), out(resultLine("один"))}}},
                          {{"writes", {out("{\"type\":\"result\",\"session_id\":\"\"}\n")}}},
                          {{"writes", {out(resultLine("два", "s-2"))}}}}}});
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  EXPECT_EQ(session->conversationId(), QStringLiteral("s-1")) << "an empty id does not replace a known one";
  // One assistant event gives one tail, text and tool call joined by a space. The two spaces in
  // the command shrink to one, and the system and result lines add no tail.
  EXPECT_EQ(tails, QStringList{QStringLiteral("думаю 🔧 Bash {\"command\":\"ls -la\"}")});
  session->send(QStringLiteral("второй"));
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 2; }));
  session->send(QStringLiteral("третий"));
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 3; }));
  test::runTask(session->finish());
  // Dropped without an error, which is why the tool still has three inputs below.
  session->send(QStringLiteral("after the end"));
  const RunnerDoneEvent done = test::runTask(session->done());
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_EQ(done.result.text, QStringLiteral("два"));
  EXPECT_EQ(done.result.sessionId, QStringLiteral("s-2"));
  EXPECT_EQ(fake.inputs().size(), 3);
  ASSERT_TRUE(test::waitUntil([&] { return events.dones.size() == 1; }));
  EXPECT_EQ(events.turns, 3);
}

// Covers runs that end without a finished turn. An exit code goes into the message; a failed
// result from a tool that keeps running has none and gets other wording. A recognised balance
// refusal replaces the raw text with advice.
TEST_F(ClaudeSessionTest, EndRules) {
  const Json failedResume = {
      {"type", "result"},      {"subtype", "error_during_execution"},
      {"is_error", true},      {"num_turns", 0},
      {"session_id", "s-new"}, {"errors", {"No conversation found with session ID: old"}}};
  const struct {
    const char *name;
    Json scenario;
    std::optional<QString> error;
  } cases[] = {
      {"exit with input open", {{"turns", {{{"exit", 1}}}}}, QStringLiteral("Агент завершился с кодом 1")},
      {"failed resume",
       {{"turns", {{{"writes", {out(failedResume.dump() + "\n")}}, {"exit", 1}}}}},
       QStringLiteral("Агент завершился с кодом 1: No conversation found with session ID: old")},
      // The tool stays alive reading its input after a failed result: the session ends it.
      {"failed result with the tool still running",
       {{"turns",
         {{{"writes",
            {out(Json{{"type", "result"}, {"is_error", true}, {"result", "API Error: 500 upstream"}}.dump() +
                 "\n")}},
           {"hang", true}}}}},
       QStringLiteral("Агент завершился с ошибкой: API Error: 500 upstream")},
      {"balance in a failed result",
       {{"turns",
         {{{"writes",
            {out(
                Json{{"type", "result"}, {"is_error", true}, {"result", "Credit balance is too low"}}.dump() +
                "\n")}},
           {"hang", true}}}}},
       QStringLiteral(
           "Провайдер отклонил запрос: нет баланса/квоты (Credit balance). Пополните аккаунт раннера "
           "и перезапустите прогон репликой в треде.")},
      {"balance across two writes",
       {{"turns",
         {{{"writes", {err("Error: Insufficient "), pause(30), err("balance on account\n")}},
           {"hang", true}}}}},
       QStringLiteral(
           "Провайдер отклонил запрос: нет баланса/квоты (Insufficient balance). Пополните аккаунт раннера "
           "и перезапустите прогон репликой в треде.")},
      {"stall",
       {{"turns", {{{"hang", true}}}}},
       QStringLiteral(
           "Прогон завис (прогон молчал 0 мин — ни одного события прогресса) — убит сторожевым таймером. "
           "Переспросите в треде, чтобы прогон повторился.")},
  };
  for (const auto &c : cases) {
    // Must be set before start(), which passes the durations on. The stall case cuts the allowed
    // silence from 20 s to 300 ms, which is under a minute, hence 0 мин in its message. The other
    // hanging cases keep 20 s, so the refusal ends them and not the watchdog.
    timings = std::string_view(c.name) == "stall" ? test::stallingTimings() : test::fastTimings();
    // Fresh for each case, because events keeps adding up over the loop. Declared before session
    // and so destroyed after it, which keeps the listener's target alive.
    test::SessionEvents seen;
    auto session = start(c.scenario, QStringLiteral("old"));
    seen.follow(*session);
    const RunnerDoneEvent done = test::runTask(session->done());
    EXPECT_EQ(done.error, c.error) << c.name;
    EXPECT_EQ(events.turns, 0) << c.name;
    ASSERT_TRUE(test::waitUntil([&] { return seen.dones.size() == 1; })) << c.name;
  }
}

// The scenario sets exit code 5 for the end of input. After finish() that end is expected, so the
// code is ignored and the last result kept; in EndRules an exit with the input open is an error.
TEST_F(ClaudeSessionTest, AnExitAfterFinishIsNoErrorWhateverTheCode) {
  auto session = start({{"eofExit", 5}, {"turns", {{{"writes", {out(resultLine("ok"))}}}}}});
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  test::runTask(session->finish());
  ASSERT_TRUE(session->doneEvent());
  EXPECT_EQ(session->doneEvent()->error, std::nullopt);
  EXPECT_EQ(session->doneEvent()->result.text, QStringLiteral("ok"));
  EXPECT_EQ(test::runTask(session->done()).result.text, QStringLiteral("ok")) << "the stored event, at once";
}

TEST_F(ClaudeSessionTest, KillTreeLeavesNoProcessOfTheTree) {
  auto session = start({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  // Without this wait the kill could come before the second process exists, and its pid would be
  // unknown.
  ASSERT_TRUE(test::waitUntil([&] { return !fake.records("grandchild").empty(); }));
  const qint64 pid = fake.records("start").front()["pid"].get<qint64>();
  const qint64 grandchild = fake.records("grandchild").front()["grandchild"].get<qint64>();
  test::runTask(session->killTree());
  EXPECT_TRUE(test::waitUntil([&] { return test::processGone(pid) && test::processGone(grandchild); }));
  const RunnerDoneEvent done = test::runTask(session->done());
  EXPECT_TRUE(done.error && done.error->startsWith(QStringLiteral("Агент завершился с кодом ")))
      << done.error->toStdString();
}

TEST_F(ClaudeSessionTest, AToolThatCannotStartFailsTheStart) {
  const auto missing = AgentRunner::byName(QStringLiteral("claude"), {}, std::nullopt,
                                           fake.folder() + QStringLiteral("/no-such-claude"), std::nullopt);
  EXPECT_THROW(test::runTask(ClaudeSession::start(missing, QStringLiteral("x"), fake.folder())), OstrelError);
}

// Text keeps its end, tool input keeps its start. The 303 characters become … plus the last 200,
// which are 197 x and end. The input dumps to 111 characters, of which 80 stay: 9 of JSON and 71
// p. The bare string in the list is skipped.
TEST(ClaudeTailLine, JoinsAClippedTextAndAShortenedToolCall) {
  const std::string longText(300, 'x');
  const Json event = {
      {"type", "assistant"},
      {"message",
       {{"content",
         {{{"type", "text"}, {"text", longText + "end"}},
          {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"path", std::string(100, 'p')}}}},
          "ignored"}}}}};
  const QString input = QString::fromStdString(Json{{"path", std::string(100, 'p')}}.dump());
  EXPECT_EQ(claude_runner::claudeTailLine(event),
            QStringLiteral("…") + QString::fromStdString(longText + "end").right(200) +
                QStringLiteral(" 🔧 Read ") + input.left(80) + QStringLiteral("…"));
  // Content given as a plain string instead of a list yields no tail.
  EXPECT_EQ(claude_runner::claudeTailLine(Json{{"type", "assistant"}, {"message", {{"content", "text"}}}}),
            std::nullopt);
  EXPECT_EQ(claude_runner::claudeTailLine(Json{{"type", "user"}}), std::nullopt);
}

} // namespace
} // namespace ostrel
