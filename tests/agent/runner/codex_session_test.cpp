/*
 * Runs CodexSession against the fake tool, where a turn is a process of its own: the message is
 * its whole input, and later turns find their conversation through resume arguments. Tests
 * therefore look at the recorded starts by index, and one record file collects them for the
 * fixture's life. finish() lets the running turn end and leaves the outcome in doneEvent(), which
 * most checks read. The remaining tests cover MCP access for both assistants, the parsing and
 * formatting helpers, and quoting for the Windows command line.
 */
#include "agent/codex_session.h"

#include "agent/runner/fake_runner.h"
#include "fake_service/fake_service.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/windows_command_line.h"

#include "agent/claude_session.h"
#include "platform/host_tools.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::err;
using test::out;
using test::pause;

std::string line(const Json &object) {
  return object.dump() + "\n";
}
Json message(const std::string &text) {
  return {{"type", "item.completed"}, {"item", {{"id", "i1"}, {"type", "agent_message"}, {"text", text}}}};
}
const Json threadStarted = {{"type", "thread.started"}, {"thread_id", "th-1"}};
// Decides success: once this event has been seen, even exit code 1 is no error, as a case in
// EndRules shows.
const Json turnCompleted = {{"type", "turn.completed"}, {"usage", Json::object()}};

class CodexSessionTest : public ::testing::Test {
protected:
  // Call it before start(). The address ends up in the arguments, while the token, without its
  // Bearer prefix, goes into the tool's environment. Tests that skip this call get a run without
  // MCP access.
  void writeMcpConfig() {
    QFile file(mcpPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"mcpServers":{"ostrel":{"type":"http","url":"http://127.0.0.1:4100/mcp",)"
               R"("headers":{"Authorization":"Bearer tok-1"}}}})");
  }
  QString mcpPath() const { return fake.folder() + QStringLiteral("/codex-mcp.json"); }

  // Builds a new runner for the call, because model and provider shape the command line. The
  // scenario is written first, since the first turn's process starts within this call.
  std::unique_ptr<CodexSession> start(const Json &scenario, std::optional<QString> resumeId = std::nullopt,
                                      std::optional<QString> model = std::nullopt,
                                      std::optional<ModelProvider> provider = std::nullopt) {
    fake.setScenario(scenario);
    const auto runner = AgentRunner::byName(QStringLiteral("codex"), mcpPath(), model,
                                            test::FakeRunner::executable("codex"), provider);
    auto session = test::runTask(CodexSession::start(
        runner, QStringLiteral("задача"), fake.folder(), [this](const QString &text) { tails.append(text); },
        resumeId, timings));
    events.follow(*session);
    return session;
  }

  test::FakeRunner fake;
  RunnerTimings timings = test::fastTimings();
  test::SessionEvents events;
  QStringList tails;
};

// Checks the argument order and that neither secret is among the arguments: those name environment
// variables, and the values tok-1 and sk-2 arrive there. The provider id my prov! shrinks to the
// key myprov, the quotes in its name are escaped for TOML, and the address loses its trailing
// slash.
TEST_F(CodexSessionTest, ATurnHasTheExactArgumentsEnvironmentAndInput) {
  writeMcpConfig();
  const ModelProvider provider{QStringLiteral("my prov!"),
                               QStringLiteral("Acme \"EU\""),
                               QStringLiteral("openai-compatible"),
                               QStringLiteral("https://llm.example/v1/"),
                               QStringLiteral("sk-2"),
                               {}};
  auto session = start({{"turns", {{{"writes", {out(line(turnCompleted))}}}}}}, QStringLiteral("th-0"),
                       QStringLiteral("gpt-x"), provider);
  // Waits for the running turn, so the records and doneEvent() can be read below without polling.
  test::runTask(session->finish());
  EXPECT_EQ(session->doneEvent()->error, std::nullopt);
  const QString c = QStringLiteral("-c");
  EXPECT_EQ(fake.argv(),
            (QStringList{QStringLiteral("exec"),
                         QStringLiteral("--json"),
                         QStringLiteral("--skip-git-repo-check"),
                         QStringLiteral("--dangerously-bypass-approvals-and-sandbox"),
                         c,
                         QStringLiteral("mcp_servers.ostrel.url=\"http://127.0.0.1:4100/mcp\""),
                         c,
                         QStringLiteral("mcp_servers.ostrel.bearer_token_env_var=\"OSTREL_MCP_TOKEN\""),
                         c,
                         QStringLiteral("mcp_servers.ostrel.default_tools_approval_mode=\"approve\""),
                         c,
                         QStringLiteral("mcp_servers.ostrel.required=true"),
                         c,
                         QStringLiteral("model_provider=\"myprov\""),
                         c,
                         QStringLiteral("model_providers.myprov.name=\"Acme \\\"EU\\\"\""),
                         c,
                         QStringLiteral("model_providers.myprov.base_url=\"https://llm.example/v1\""),
                         c,
                         QStringLiteral("model_providers.myprov.env_key=\"OSTREL_PROVIDER_KEY\""),
                         c,
                         QStringLiteral("model_providers.myprov.wire_api=\"responses\""),
                         QStringLiteral("--model"),
                         QStringLiteral("gpt-x"),
                         QStringLiteral("resume"),
                         QStringLiteral("th-0")}));
  const Json start = fake.records("start").front();
  EXPECT_EQ(start["env"]["OSTREL_MCP_TOKEN"], "tok-1");
  EXPECT_EQ(start["env"]["OSTREL_PROVIDER_KEY"], "sk-2");
  // The message goes in as bare text, not wrapped in JSON as it is for Claude.
  EXPECT_EQ(fake.inputs(), QStringList{QStringLiteral("задача")});
}

// No MCP file is written here, and the missing file counts as no access instead of failing the
// start.
TEST_F(CodexSessionTest, WithoutMcpAccessProviderAndModelOnlyTheFixedArguments) {
  auto session = start({{"turns", {{{"writes", Json::array()}}}}});
  test::runTask(session->finish());
  EXPECT_EQ(fake.argv(), (QStringList{QStringLiteral("exec"), QStringLiteral("--json"),
                                      QStringLiteral("--skip-git-repo-check"),
                                      QStringLiteral("--dangerously-bypass-approvals-and-sandbox")}));
  EXPECT_FALSE(fake.records("start").front()["env"].contains("OSTREL_MCP_TOKEN"));
}

// The 150 ms pause holds the first turn open while m2 and m3 are sent. They must wait and then run
// one after the other in processes of their own, not be merged or passed to the running one.
TEST_F(CodexSessionTest, MessagesSentDuringATurnRunAsMoreTurnsResumingTheThread) {
  auto session =
      start({{"turns",
              {{{"writes",
                 {out(line(threadStarted)), pause(150),
                  out(line(message("первый")) + line(message("второй"))), out(line(turnCompleted))}}},
               {{"writes", {out(line(message("ещё")))}}},
               {{"writes", {out(line(message("последний")))}}}}}},
            QStringLiteral("th-old"));
  // The id reported by the tool replaces the th-old given for resuming. Seeing it also proves that
  // the first turn is under way before more messages are sent.
  ASSERT_TRUE(test::waitUntil([&] { return session->conversationId() == QStringLiteral("th-1"); }));
  session->send(QStringLiteral("m2"));
  session->send(QStringLiteral("m3"));
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 3; }));
  test::runTask(session->finish());
  EXPECT_EQ(fake.argv(0).mid(fake.argv(0).size() - 2),
            (QStringList{QStringLiteral("resume"), QStringLiteral("th-old")}));
  // Later turns resume the reported thread, not the one the session was started with. They print
  // no thread id themselves, so th-1 has to be carried over.
  for (size_t turn : {1, 2})
    EXPECT_EQ(fake.argv(turn).mid(fake.argv(turn).size() - 2),
              (QStringList{QStringLiteral("resume"), QStringLiteral("th-1")}));
  EXPECT_EQ(fake.inputs(),
            (QStringList{QStringLiteral("задача"), QStringLiteral("m2"), QStringLiteral("m3")}));
  EXPECT_EQ(session->doneEvent()->result.text, QStringLiteral("последний"));
  EXPECT_EQ(session->doneEvent()->result.sessionId, QStringLiteral("th-1"));
  EXPECT_EQ(tails.front(), QStringLiteral("первый"));
}

// Pins which signal wins when a turn ends. An error line alone decides nothing: the same
// Reconnecting line is ignored if the turn completes and becomes the detail if the process exits
// with 2. A quota refusal is different, as it ends a process that would otherwise hang.
TEST_F(CodexSessionTest, EndRules) {
  const Json reconnecting = {{"type", "error"}, {"message", "Reconnecting... 1/5"}};
  const struct {
    const char *name;
    Json turn;
    std::optional<QString> error;
  } cases[] = {
      {"turn.failed",
       {{"writes", {out(line({{"type", "turn.failed"}, {"error", {{"message", "boom"}}}}))}}},
       QStringLiteral("boom")},
      {"exit without turn.completed",
       {{"writes", {err("x\n")}}, {"exit", 3}},
       QStringLiteral("Агент завершился с кодом 3: x")},
      {"retry errors are only a detail",
       {{"writes", {out(line(reconnecting)), out(line(message("ok")) + line(turnCompleted))}}, {"exit", 1}},
       std::nullopt},
      {"an error line is the detail of a failed exit",
       {{"writes", {out(line(reconnecting))}}, {"exit", 2}},
       QStringLiteral("Агент завершился с кодом 2: Reconnecting... 1/5")},
      {"quota refused on standard output",
       {{"writes",
         {out(line(
             {{"type", "error"}, {"message", "Quota exceeded. Check your plan and billing details."}}))}},
        {"hang", true}},
       QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты (Quota exceeded). Пополните аккаунт "
                      "раннера и перезапустите прогон репликой в треде.")},
      {"stall",
       {{"hang", true}},
       QStringLiteral(
           "Прогон завис (прогон молчал 0 мин — ни одного события прогресса) — убит сторожевым таймером. "
           "Переспросите в треде, чтобы прогон повторился.")},
  };
  for (const auto &c : cases) {
    // start() passes these on, so they are chosen first. The stall case allows 300 ms of silence,
    // shown as 0 мин.
    timings = std::string_view(c.name) == "stall" ? test::stallingTimings() : test::fastTimings();
    auto session = start({{"turns", {c.turn}}});
    test::runTask(session->finish());
    EXPECT_EQ(session->doneEvent()->error, c.error) << c.name;
  }
}

TEST_F(CodexSessionTest, KillEndsAtOnceAndKillTreeLeavesNoProcess) {
  auto session = start({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  ASSERT_TRUE(test::waitUntil([&] { return !fake.records("grandchild").empty(); }));
  // The outcome is there as soon as kill() returns, with nothing awaited. Both ways of killing
  // report a stopped run, not an exit code.
  session->kill();
  EXPECT_EQ(session->doneEvent()->error, QStringLiteral("Прогон остановлен"));
  session->send(QStringLiteral("ignored"));

  auto second = start({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  // Changing the scenario does not clear the records, so the first session's entry is still there
  // and the second makes two. The loops below thus check the processes of both sessions.
  ASSERT_TRUE(test::waitUntil([&] { return fake.records("grandchild").size() == 2; }));
  test::runTask(second->killTree());
  EXPECT_EQ(second->doneEvent()->error, QStringLiteral("Прогон остановлен"));
  for (const Json &entry : fake.records("grandchild"))
    EXPECT_TRUE(test::waitUntil([&] { return test::processGone(entry["grandchild"].get<qint64>()); }));
  for (const Json &entry : fake.records("start"))
    EXPECT_TRUE(test::waitUntil([&] { return test::processGone(entry["pid"].get<qint64>()); }));
  // Still two starts: the message sent to the killed session began no new turn.
  EXPECT_EQ(fake.records("start").size(), 2u);
}

// SIGKILL goes to the wrapper's pid alone and cannot be caught, so the wrapper has no chance to
// stop its child. The child disappears only if the session ends the rest of the group after
// noticing the exit.
TEST_F(CodexSessionTest, ATurnProcessKilledFromOutsideTakesItsWholeGroupAlong) {
  // The npm wrapper starts the real tool in its own group: that one must not outlive it.
  auto session = start({{"grandchild", true}, {"turns", {{{"hang", true}}}}});
  ASSERT_TRUE(test::waitUntil([&] { return !fake.records("grandchild").empty(); }));
  const qint64 wrapper = fake.records("start").front()["pid"].get<qint64>();
  const qint64 tool = fake.records("grandchild").front()["grandchild"].get<qint64>();
  ::kill(static_cast<pid_t>(wrapper), SIGKILL);
  const RunnerDoneEvent done = test::runTask(session->done());
  EXPECT_TRUE(done.error.has_value());
  EXPECT_TRUE(test::waitUntil([&] { return test::processGone(tool); }));
}

TEST_F(CodexSessionTest, ClaudeAndCodexReachTheBotsMcpServerWithItsToken) {
  test::FakeService mcp;
  mcp.script("POST", QStringLiteral("/mcp"), test::ScriptedAnswer{.status = 200, .body = R"({"result":{}})"});
  mcp.script("POST", QStringLiteral("/mcp"), test::ScriptedAnswer{.status = 200, .body = R"({"result":{}})"});
  // Both files carry the same address and token but are used differently: the Codex one is turned
  // into arguments and an environment variable, the Claude one is passed by its path.
  for (const char *file : {"/codex-mcp.json", "/claude-mcp.json"}) {
    QFile config(fake.folder() + QString::fromLatin1(file));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(
        QByteArray::fromStdString(Json{{"mcpServers",
                                        {{"ostrel",
                                          {{"type", "http"},
                                           {"url", (mcp.baseUrl() + QStringLiteral("/mcp")).toStdString()},
                                           {"headers", {{"Authorization", "Bearer tok-9"}}}}}}}}
                                      .dump()));
  }
  // A step in the scenario that makes the fake itself call the MCP server with the access it was
  // given, so a wrong address or token shows up in the requests.
  const Json call = {{"mcpCall", {{"name", "get_task"}, {"arguments", {{"key", "OST-1"}}}}}};
  auto codex = start({{"turns", {{{"writes", {call}}}}}});
  test::runTask(codex->finish());
  // The fixture's start() builds Codex sessions, so the scenario is set and the Claude session
  // started by hand.
  fake.setScenario({{"turns",
                     {{{"writes",
                        {call, out(R"({"type":"result","result":"ok"})"
                                   "\n")}}}}}});
  const auto claudeRunner =
      AgentRunner::byName(QStringLiteral("claude"), fake.folder() + QStringLiteral("/claude-mcp.json"),
                          std::nullopt, test::FakeRunner::executable("claude"), std::nullopt);
  auto claude = test::runTask(ClaudeSession::start(claudeRunner, QStringLiteral("x"), fake.folder()));
  // One record comes from Codex and one from Claude. Finishing before the second is there could
  // end the tool ahead of its call.
  ASSERT_TRUE(test::waitUntil([&] { return fake.records("mcp").size() == 2; }));
  test::runTask(claude->finish());
  const QList<test::RecordedRequest> calls = mcp.requestsTo(QStringLiteral("/mcp"));
  ASSERT_EQ(calls.size(), 2);
  for (const test::RecordedRequest &request : calls) {
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-9");
    EXPECT_EQ(Json::parse(request.body.toStdString())["params"]["name"], "get_task");
  }
  for (const Json &answer : fake.records("mcp"))
    EXPECT_EQ(answer["status"], 200);
}

// The token comes back without Bearer. A server entry without an Authorization header gives no
// access at all, just like text that is not JSON. value_or turns a failed parse into a failed
// comparison instead of an exception.
TEST(CodexRunner, ReadsItsMcpFileTurnTextAndTailLines) {
  EXPECT_EQ(codex_runner::parseCodexMcp(
                R"({"mcpServers":{"ostrel":{"url":"http://h/mcp","headers":{"Authorization":"Bearer t"}}}})")
                .value_or(CodexMcpAccess{})
                .token,
            QStringLiteral("t"));
  EXPECT_EQ(codex_runner::parseCodexMcp(R"({"mcpServers":{"ostrel":{"url":"http://h/mcp"}}})"), std::nullopt);
  EXPECT_EQ(codex_runner::parseCodexMcp("not json"), std::nullopt);

  // Messages of a turn are not joined: the last one is its text.
  EXPECT_EQ(codex_runner::codexTurnText({message("one"), message("  "), message("two")}),
            QStringLiteral("two"));

  // Wraps the fields as a started item. Commands are cut after 80 characters, so 90 c become 80
  // and …. An MCP call without server and tool falls back to mcp, an unknown type shows its own
  // name, and a missing type shows a question mark. Reasoning and error items give no line.
  const auto item = [](const Json &fields) { return Json{{"type", "item.started"}, {"item", fields}}; };
  const struct {
    Json object;
    std::optional<QString> line;
  } cases[] = {
      {item({{"type", "reasoning"}, {"text", "hmm"}}), std::nullopt},
      {item({{"type", "command_execution"}, {"command", std::string(90, 'c')}}),
       QStringLiteral("🔧 ") + QString(80, QLatin1Char('c')) + QStringLiteral("…")},
      {item({{"type", "mcp_tool_call"}, {"server", "ostrel"}, {"tool", "get_task"}}),
       QStringLiteral("🔧 ostrel/get_task")},
      {item({{"type", "mcp_tool_call"}}), QStringLiteral("🔧 mcp")},
      {Json{{"type", "item.completed"}, {"item", {{"type", "error"}, {"message", "model fell back"}}}},
       std::nullopt},
      {item({{"type", "web_search"}}), QStringLiteral("🔧 web_search")},
      {item(Json::object()), QStringLiteral("🔧 ?")},
      {Json{{"type", "turn.completed"}}, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(codex_runner::codexTailLine(c.object), c.line) << c.object.dump();
}

TEST(CodexRunner, ConfigValuesAreEscapedTomlStrings) {
  EXPECT_EQ(codex_runner::configPair(QStringLiteral("k"), QStringLiteral("a\"b\\c\nd")),
            QStringLiteral("k=\"a\\\"b\\\\c\\nd\""));
  EXPECT_EQ(codex_runner::providerKey(QStringLiteral("a.b c/d_e-1")), QStringLiteral("abcd_e-1"));
}

// Sends both full command lines through the quoting and back. The provider name brings quotes, a
// space and parentheses, which the TOML escaping further mixes with backslashes, and the Claude
// path has a space of its own.
TEST(WindowsCommandLine, TheFixedFormsWithQuotesArriveUnchanged) {
  const ModelProvider provider{QStringLiteral("p1"),
                               QStringLiteral("Acme \"EU\" (beta)"),
                               QStringLiteral("openai-compatible"),
                               QStringLiteral("https://llm.example/v1"),
                               QStringLiteral("sk"),
                               {}};
  const CodexMcpAccess mcp{QStringLiteral("http://127.0.0.1:4100/mcp"), QStringLiteral("t")};
  const QStringList lines[] = {
      QStringList{QStringLiteral("claude")} +
          claude_runner::args(QStringLiteral("C:\\Users\\a b\\claude-mcp.json"), QStringLiteral("opus"),
                              QStringLiteral("s-1")),
      QStringList{QStringLiteral("C:\\npm\\codex.cmd")} +
          codex_runner::args(mcp, QStringLiteral("gpt-x"), provider, QStringLiteral("th-1")),
  };
  for (const QStringList &argv : lines) {
    const QStringList wrapped = AgentRunner::wrapQoS(argv);
    ASSERT_EQ(wrapped.mid(0, 2), (QStringList{QStringLiteral("cmd.exe"), QStringLiteral("/c")}));
    // Quoting covers what follows cmd.exe, hence mid(1). The later mid(3) drops the three
    // characters of the /c switch and its space; the rest goes through the shell's reading and
    // then the child's, and must give back argv exactly.
    const std::optional<QString> native = cmdNativeArguments(wrapped.mid(1));
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(test::childSplits(test::cmdPassesOn(native->mid(3))), argv);
  }
}

} // namespace
} // namespace ostrel
