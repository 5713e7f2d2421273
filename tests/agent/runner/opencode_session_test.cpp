#include "agent/opencode_session.h"

#include "agent/runner/fake_runner.h"
#include "fake_service/fake_service.h"
#include "platform/process_tree.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

namespace ostrel {
namespace {

// Wraps an event in the envelope that a turn's "writes" list takes. For example,
// event("session.idle", {{"sessionID", "ses_fake"}}) gives
// {"event":{"type":"session.idle","properties":{"sessionID":"ses_fake"}}}.
Json event(const std::string &type, const Json &properties) {
  return {{"event", {{"type", type}, {"properties", properties}}}};
}

// The state one test shares with its sessions. The tail callback captures this fixture, so a
// session must not outlive it; tests hold their sessions in locals, which are destroyed first.
class OpenCodeSessionTest : public ::testing::Test {
protected:
  // The config has to exist before a test body runs, since every session test passes its path to
  // the runner. The QFile is closed by its destructor, so the content is on disk once the
  // constructor returns.
  OpenCodeSessionTest() {
    QFile file(configPath());
    file.open(QIODevice::WriteOnly);
    file.write(R"({"mcp":{"ostrel":{"type":"remote","url":"http://127.0.0.1:1/mcp"}}})");
  }
  QString configPath() const { return fake.folder() + QStringLiteral("/opencode.json"); }

  // Starts a session and gives it back once the start has succeeded; a failed start leaves as the
  // exception that StartFailuresAreRaised catches. Without a resume id a new conversation is
  // created. The default model has the "provider/model" form, so the prompt can name both parts.
  std::unique_ptr<OpenCodeSession> start(const Json &scenario, std::optional<QString> resumeId = std::nullopt,
                                         std::optional<QString> model = QStringLiteral("prov/model-x")) {
    fake.setScenario(scenario);
    const auto runner = AgentRunner::byName(QStringLiteral("opencode"), configPath(), model,
                                            test::FakeRunner::executable("opencode"), std::nullopt);
    auto session = test::runTask(OpenCodeSession::start(
        runner, QStringLiteral("вопрос"), fake.folder(), [this](const QString &text) { tails.append(text); },
        resumeId, timings));
    // The session can be followed only now, because the helper has no access to it before the
    // start completes. A test that starts two sessions feeds both into the same counters.
    events.follow(*session);
    return session;
  }

  // Returns the recorded requests in their recorded order, matched by the end of the path.
  // "/prompt_async" therefore finds prompts whatever session id stands before it, while "/session"
  // leaves those prompts out.
  std::vector<Json> requests(const std::string &method, const std::string &pathEnd) const {
    std::vector<Json> found;
    for (const Json &request : fake.records("request")) {
      const std::string path = request["path"];
      // The length check must come first. For the path "/session" (8 characters) and the ending
      // "/prompt_async" (13) the unsigned difference would wrap round, and compare would throw
      // out_of_range.
      if (request["method"] == method && path.size() >= pathEnd.size() &&
          path.compare(path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
        found.push_back(request);
    }
    return found;
  }

  // Declared first, so its folder is available when the constructor body asks for the config path.
  test::FakeRunner fake;
  // A test that needs other limits changes them before it starts the session; later changes are
  // not part of what these tests rely on.
  RunnerTimings timings = test::fastTimings();
  test::SessionEvents events;
  // Each entry is the whole tail as it stood at that call, not an addition to the one before, so
  // the last entry is the current view.
  QStringList tails;
};

// Two refused creates exercise the retry. The first turn also carries an extra idle and another
// session's text, and the second turn shows that the result is replaced, not appended to.
TEST_F(OpenCodeSessionTest, TurnsFollowTheEventsAndTakeTheNewestAnswer) {
  const Json other = {{"sessionID", "ses_other"},
                      {"part", {{"messageID", "m9"}, {"type", "text"}, {"text", "чужое"}}}};
  auto session =
      start({{"opencode", {{"createFailures", 2}}},
             {"turns",
              {{{"writes",
                 {event("session.idle", {{"sessionID", "ses_fake"}}), event("message.part.updated", other)}},
                {"answer", "первый ответ"}},
               {{"answer", "второй ответ"}}}}});
  EXPECT_EQ(session->conversationId(), QStringLiteral("ses_fake"));
  // The port is known only at run time, so the expected command line is built from what the
  // session reports.
  EXPECT_EQ(fake.argv(), (QStringList{QStringLiteral("serve"), QStringLiteral("--port"),
                                      QString::number(session->port())}));
  // The config reaches the server through environment variables. The path is compared exactly,
  // while for the content variable only its presence is required.
  const Json env = fake.records("start").front()["env"];
  EXPECT_EQ(env["OPENCODE_CONFIG"], configPath().toStdString());
  EXPECT_TRUE(env.contains("OPENCODE_CONFIG_CONTENT"));
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  // Two refused creates and the one that succeeded make three.
  EXPECT_EQ(requests("POST", "/session").size(), 3u);
  // "prov/model-x" must arrive split at the slash, as providerID "prov" and modelID "model-x".
  // Comparing parsed JSON keeps key order and spacing out of the check.
  const Json prompt = Json::parse(requests("POST", "/prompt_async").front()["body"].get<std::string>());
  EXPECT_EQ(prompt, Json::parse(R"({"model":{"providerID":"prov","modelID":"model-x"},)"
                                R"("parts":[{"type":"text","text":"вопрос"}]})"));
  EXPECT_EQ(tails, QStringList{QStringLiteral("первый ответ")})
      << "neither the prompt's echo nor another session";

  session->send(QStringLiteral("ещё"));
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 2; }));
  // The second turn is already counted here, so the finish has a complete answer to return.
  test::runTask(session->finish());
  ASSERT_TRUE(session->doneEvent());
  EXPECT_EQ(session->doneEvent()->error, std::nullopt);
  EXPECT_EQ(session->doneEvent()->result.text, QStringLiteral("второй ответ"));
  EXPECT_EQ(session->doneEvent()->result.sessionId, QStringLiteral("ses_fake"));
}

// The 200 ms pause keeps the turn open while finish() is called, so finish() has to wait for the
// answer instead of closing with an empty result.
TEST_F(OpenCodeSessionTest, FinishDuringATurnEndsAtItsIdle) {
  auto session = start({{"turns", {{{"writes", {test::pause(200)}}, {"answer", "готово"}}}}});
  test::runTask(session->finish());
  EXPECT_EQ(session->doneEvent()->error, std::nullopt);
  EXPECT_EQ(session->doneEvent()->result.text, QStringLiteral("готово"));
  // The follower's done notification is waited for on its own, since finish() returning does not
  // by itself show that the follower has received it.
  ASSERT_TRUE(test::waitUntil([&] { return events.dones.size() == 1; }));
  EXPECT_EQ(events.turns, 1) << "the turn is done only after the answer is fetched";
}

TEST_F(OpenCodeSessionTest, FinishAfterTheAnsweredTurnClosesAtOnce) {
  // The real server sends one idle per turn: a finish after it has none more to wait for.
  timings.finishIdle = std::chrono::seconds(30);
  // An empty scenario leaves the fake at its default reply, which is "answer 1" for the first
  // turn.
  auto session = start(Json::object());
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  // Read while the server is still running, so that its end can be checked after the finish.
  const qint64 pid = fake.records("start").front()["pid"].get<qint64>();
  QElapsedTimer clock;
  clock.start();
  test::runTask(session->finish());
  // Waiting for another idle would take up to the 30 s set above, so 2 s tells the two behaviours
  // apart with room for a slow machine.
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_EQ(session->doneEvent()->error, std::nullopt);
  EXPECT_EQ(session->doneEvent()->result.text, QStringLiteral("answer 1"));
  EXPECT_TRUE(test::waitUntil([&] { return test::processGone(pid); }));
}

// The first create is held without an answer. It has to be dropped after the 200 ms probe limit
// and sent again, not kept for the 30 s that an ordinary request may take.
TEST_F(OpenCodeSessionTest, EachStartAttemptHasItsOwnShortLimit) {
  timings.request = std::chrono::seconds(30);
  timings.probe = std::chrono::milliseconds(200);
  timings.serveConnect = std::chrono::seconds(20);
  QElapsedTimer clock;
  clock.start();
  auto session = start({{"opencode", {{"holdCreates", 1}}}});
  // The bound lies far above one 200 ms probe and far below both the 30 s request limit and the 20
  // s start limit, so passing it means the probe limit was applied.
  EXPECT_LT(clock.elapsed(), 3000);
  // One held create plus the one that was answered.
  EXPECT_EQ(requests("POST", "/session").size(), 2u);
  EXPECT_EQ(session->conversationId(), QStringLiteral("ses_fake"));
  test::runTask(session->finish());
}

// A probe swallowed while the server boots is given up at its "listening" line, not at the
// probe's limit: here the limit outlasts the whole start, so only the line can save it.
TEST_F(OpenCodeSessionTest, TheListeningLineRetriesAProbeTheBootingServerSwallowed) {
  timings.request = std::chrono::seconds(60);
  timings.probe = std::chrono::seconds(60);
  timings.serveConnect = std::chrono::seconds(10);
  // The held create comes before the announcement, so the line arrives while a probe is pending.
  // That probe is dropped and a second create succeeds, which gives the two requests checked
  // below.
  auto session = start({{"opencode", {{"holdCreates", 1}, {"announceAfterHeldCreate", true}}}});
  EXPECT_EQ(requests("POST", "/session").size(), 2u);
  EXPECT_EQ(session->conversationId(), QStringLiteral("ses_fake"));
  test::runTask(session->finish());
}

// The fake stays silent, so the start would go on until its 20 s limit. The kill after 300 ms has
// to end it, raise an error to the caller and take the process down too.
TEST_F(OpenCodeSessionTest, AKillDuringTheStartEndsItAtOnce) {
  timings.serveConnect = std::chrono::seconds(20);
  fake.setScenario({{"opencode", {{"silent", true}}}});
  const auto runner = AgentRunner::byName(QStringLiteral("opencode"), configPath(), std::nullopt,
                                          test::FakeRunner::executable("opencode"), std::nullopt);
  // A QPointer becomes null when its object is destroyed, so it can show after the throw that the
  // half-started session was not leaked.
  QPointer<RunnerSession> starting;
  // This hook receives the session before start() returns, which is the one moment when a caller
  // can reach a session that is still starting. The fixture's start() helper does not offer it, so
  // the test calls OpenCodeSession::start itself.
  const auto onCreated = [&](RunnerSession &created) {
    starting = &created;
    // The session is also the timer's context object. If it is destroyed first, Qt drops the call,
    // and the captured reference is not used after its end.
    QTimer::singleShot(300, &created, [&created] { created.kill(); });
  };
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(test::runTask(OpenCodeSession::start(runner, QStringLiteral("вопрос"), fake.folder(), {},
                                                    std::nullopt, timings, onCreated)),
               OstrelError);
  // The bound sits well above the 300 ms delay and well below the 20 s start limit.
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_TRUE(starting.isNull());
  const qint64 pid = fake.records("start").front()["pid"].get<qint64>();
  EXPECT_TRUE(test::waitUntil([&] { return test::processGone(pid); }));
}

// An error is held against the run only if an idle follows it with nothing in between. The first
// script puts a compaction and a busy status after the error and succeeds; the second goes from
// the error straight to idle and fails.
TEST_F(OpenCodeSessionTest, ASessionErrorFailsOnlyAnIdleWithoutActivitySinceAndToolsShowOnce) {
  const Json overflow = {{"sessionID", "ses_fake"}, {"error", {{"name", "ContextOverflowError"}}}};
  // Gives updates of one tool part that differ in status alone. They share the id "prt_1", by
  // which three updates can be recognised as one tool call.
  const auto toolState = [](const char *status) {
    return event("message.part.updated", {{"sessionID", "ses_fake"},
                                          {"part",
                                           {{"id", "prt_1"},
                                            {"messageID", "msg_t"},
                                            {"type", "tool"},
                                            {"tool", "ostrel_add_comment"},
                                            {"state", {{"status", status}}}}}});
  };
  auto recovered =
      start({{"turns",
              {{{"writes",
                 {event("session.error", overflow),
                  event("message.part.updated",
                        {{"sessionID", "ses_fake"},
                         {"part", {{"id", "prt_c"}, {"messageID", "msg_c"}, {"type", "compaction"}}}}),
                  event("session.status", {{"sessionID", "ses_fake"}, {"status", {{"type", "busy"}}}}),
                  toolState("pending"), toolState("running"), toolState("completed")}},
                {"answer", "после сжатия"}}}}});
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  // Pending, running and completed leave a single tool line, with the answer on the line below it.
  EXPECT_EQ(tails.last(), QStringLiteral("🔧 ostrel_add_comment\nпосле сжатия"));
  test::runTask(recovered->finish());
  EXPECT_EQ(recovered->doneEvent()->error, std::nullopt);

  // The fake's own idle is switched off, so the scripted one directly after the error is what ends
  // this turn.
  auto failed = start(
      {{"turns",
        {{{"writes", {event("session.error", overflow), event("session.idle", {{"sessionID", "ses_fake"}})}},
          {"idle", false},
          {"hang", true}}}}});
  // The run fails by itself, so the test waits for done() and does not ask for a finish.
  const RunnerDoneEvent done = test::runTask(failed->done());
  ASSERT_TRUE(done.error);
  // Only the opening words and the error's name are fixed, which leaves the rest of the message
  // free to change.
  EXPECT_TRUE(done.error->startsWith(QStringLiteral("Прогон opencode упал с ошибкой: ")) &&
              done.error->contains(QStringLiteral("ContextOverflowError")))
      << done.error->toStdString();
}

// OpenCode compacts and resends after each overflow; one that never clears would go on for ever.
TEST_F(OpenCodeSessionTest, TheThirdOverflowWithoutAnAnswerBetweenFailsTheRun) {
  const Json overflow = {{"sessionID", "ses_fake"}, {"error", {{"name", "ContextOverflowError"}}}};
  const Json busy = event("session.status", {{"sessionID", "ses_fake"}, {"status", {{"type", "busy"}}}});
  // Marks message "msg_s" as a compaction summary. The scripts send this before the text of
  // "msg_s", so that text can be told from a real answer by its message id.
  const Json summary =
      event("message.updated", {{"sessionID", "ses_fake"},
                                {"info", {{"id", "msg_s"}, {"role", "assistant"}, {"summary", true}}}});
  // Builds a text part. The message id decides what it counts as: "msg_s" is the summary and does
  // not clear the overflow count, "msg_a" is an answer and does.
  const auto text = [](const char *id, const char *message) {
    return event("message.part.updated",
                 {{"sessionID", "ses_fake"},
                  {"part", {{"id", id}, {"messageID", message}, {"type", "text"}, {"text", "…"}}}});
  };
  const Json error = event("session.error", overflow);
  // Answers between the overflows, a compaction's summary none: two, an answer, two, the answer.
  auto recovering = start({{"turns",
                            {{{"writes",
                               {error, summary, text("prt_s1", "msg_s"), busy, error, busy,
                                text("prt_a", "msg_a"), error, busy, error, busy}},
                              {"answer", "наконец"}}}}});
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  test::runTask(recovering->finish());
  EXPECT_EQ(recovering->doneEvent()->error, std::nullopt);

  // The same opening without the "msg_a" answer. The count goes 1, stays 1 through the summary
  // text, then 2 and 3, and the third overflow fails the run.
  auto looping =
      start({{"turns",
              {{{"writes", {error, summary, text("prt_s1", "msg_s"), busy, error, busy, error, busy}},
                {"idle", false},
                {"hang", true}}}}});
  // The script holds no idle and the fake's own is off, so the failure has to come from the
  // overflow itself.
  const RunnerDoneEvent done = test::runTask(looping->done());
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->startsWith(QStringLiteral("Прогон opencode упал с ошибкой: ")) &&
              done.error->contains(QStringLiteral("ContextOverflowError")))
      << done.error->toStdString();
}

// A resume id goes straight to the prompt. With "ses_old" known to the fake the turn succeeds;
// with "ses_gone" unknown the start still succeeds, and the 404 on the prompt fails the run.
TEST_F(OpenCodeSessionTest, AResumeSkipsCreatingAndAStaleOneFailsTheTurn) {
  auto resumed = start({{"opencode", {{"knownSessions", {"ses_old"}}}}}, QStringLiteral("ses_old"),
                       QStringLiteral("bare-model"));
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  // No create may be sent, or the resumed conversation would be left for a new one.
  EXPECT_TRUE(requests("POST", "/session").empty());
  const Json prompt = Json::parse(requests("POST", "/prompt_async").front()["body"].get<std::string>());
  EXPECT_FALSE(prompt.contains("model")) << "the server refuses a model id without its provider";

  // Declared before the session it follows, so it is destroyed after it.
  test::SessionEvents stale;
  auto gone = start(Json::object(), QStringLiteral("ses_gone"));
  stale.follow(*gone);
  const RunnerDoneEvent done = test::runTask(gone->done());
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->startsWith(QStringLiteral("opencode отклонил сообщение: HTTP 404: ")))
      << done.error->toStdString();
}

// The request names "ses_other" while the run's own session is "ses_fake". Text of another session
// is ignored, but a permission request is not, whichever session asks.
TEST_F(OpenCodeSessionTest, APermissionRequestOfAnySessionStopsTheRun) {
  auto session = start(
      {{"turns",
        {{{"writes",
           {event("permission.asked",
                  {{"sessionID", "ses_other"}, {"permission", "bash"}, {"patterns", {"rm -rf", "curl"}}})}},
          {"idle", false}}}}});
  const RunnerDoneEvent done = test::runTask(session->done());
  // The session id plays no part in the reason, so the expected text is built from the permission
  // and its patterns alone.
  EXPECT_EQ(done.error, opencode_runner::permissionAskReason(
                            Json{{"permission", "bash"}, {"patterns", {"rm -rf", "curl"}}}));
  // The permission comes first, then the patterns joined by a comma: "bash" with "rm -rf" and
  // "curl" gives "(bash rm -rf, curl)".
  EXPECT_TRUE(done.error->contains(QStringLiteral("(bash rm -rf, curl)")));
}

TEST_F(OpenCodeSessionTest, StartFailuresAreRaised) {
  // The attempts would outlast the limit: 42 of them with these pauses take 2 s.
  timings.serveConnect = std::chrono::milliseconds(1000);
  timings.createPause = std::chrono::milliseconds(50);
  // The first case ends the process with code 7, which has to appear in the message. The second
  // keeps it running but silent until the 1000 ms limit, shown as 1с. Its prefix stops before the
  // port, which differs from run to run.
  const struct {
    Json scenario;
    const char *prefix;
  } cases[] = {
      {{{"startExit", 7}}, "opencode serve упал на старте (код 7)"},
      {{{"opencode", {{"silent", true}}}}, "opencode serve не поднялся за 1с — порт "},
  };
  for (const auto &c : cases) {
    try {
      start(c.scenario);
      // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the next
      // case untested.
      ADD_FAILURE() << "started: " << c.prefix;
    } catch (const OstrelError &error) {
      EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.prefix))) << error.message().toStdString();
    }
  }
}

// setsid moves the server into a session and process group of its own, so a signal to the runner's
// group would not reach it. The tree kill has to find it another way.
TEST_F(OpenCodeSessionTest, KillTreeAlsoEndsADescendantThatLeftTheGroupWithThePort) {
  auto session = start({{"opencode", {{"setsidServer", true}}}});
  ASSERT_TRUE(test::waitUntil([&] { return events.turns == 1; }));
  // Taken from the record before the kill, to check that this very process ends and not just its
  // parent.
  const qint64 server = fake.records("grandchild").front()["grandchild"].get<qint64>();
  test::runTask(session->killTree());
  EXPECT_TRUE(test::waitUntil([&] { return test::processGone(server); }));
  // A killed run still has to produce its done event, or those waiting on the session would wait
  // for ever.
  EXPECT_TRUE(test::waitUntil([&] { return session->doneEvent().has_value(); }));
}

// The listener belongs to this test process, while the list passed in holds a different id, the
// own one plus 1. If ownership were ignored, the test would kill itself.
TEST(OpenCodeLeftoverListener, IsKilledOnlyWhenItBelongsToTheTree) {
  QTcpServer own;
  ASSERT_TRUE(own.listen(QHostAddress::LocalHost, 0));
  test::runTask(
      OpenCodeSession::killLeftoverListener(own.serverPort(), {QCoreApplication::applicationPid() + 1}));
  EXPECT_TRUE(own.isListening()) << "this test's own listener stays";
  // Shows that the lookup does find this process behind the port, so the listener survived because
  // the ids differ and not because nobody was found.
  EXPECT_EQ(test::runTask(listenerPid(own.serverPort())), QCoreApplication::applicationPid());
}

// A body of 500 characters is cut to 200. The "HTTP 500: " prefix does not count towards the cut,
// so the message has 210 characters.
TEST(OpenCodeServeRequest, AnErrorStatusGivesTheFirst200CharactersOfTheBody) {
  test::FakeService service;
  const QByteArray body(500, 'e');
  service.script("GET", QStringLiteral("/session/status"), test::ScriptedAnswer{.status = 500, .body = body});
  try {
    test::runTask(opencode_runner::serveRequest(service.port(), "GET", QStringLiteral("/session/status"),
                                                std::nullopt, nullptr, std::chrono::seconds(2)));
    FAIL() << "no failure";
  } catch (const OstrelError &error) {
    EXPECT_EQ(error.message(), QStringLiteral("HTTP 500: ") + QString(200, QLatin1Char('e')));
  }
}

// The 100,000 nested arrays are well-formed JSON, but they go past the depth bound, and the caller
// gets the same error as for text that is not JSON. It names the method and path.
TEST(OpenCodeServeRequest, AnAnswerNestedPastTheBoundIsNotJson) {
  test::FakeService service;
  service.script("GET", QStringLiteral("/session/status"),
                 test::ScriptedAnswer{.body = QByteArray(100'000, '[') + QByteArray(100'000, ']')});
  try {
    test::runTask(opencode_runner::serveRequest(service.port(), "GET", QStringLiteral("/session/status"),
                                                std::nullopt, nullptr, std::chrono::seconds(2)));
    FAIL() << "no failure";
  } catch (const OstrelError &error) {
    EXPECT_EQ(error.message(), QStringLiteral("opencode ответил не JSON на GET /session/status"));
  }
}

TEST(OpenCodeRunner, ReadersOfPromptsEventsAndMessages) {
  using opencode_runner::modelInfo;
  // Without a given provider the text is split at the first slash, so later slashes stay in the
  // model id.
  EXPECT_EQ(modelInfo(QStringLiteral("a/b/c"), std::nullopt),
            Json({{"providerID", "a"}, {"modelID", "b/c"}}));
  // A given provider takes the place of the split, and the whole text becomes the model id, slash
  // included.
  EXPECT_EQ(modelInfo(QStringLiteral("a/b"), QStringLiteral("p1")),
            Json({{"providerID", "p1"}, {"modelID", "a/b"}}));
  EXPECT_EQ(modelInfo(QStringLiteral("bare"), QStringLiteral("p1")),
            Json({{"providerID", "p1"}, {"modelID", "bare"}}));
  // With no slash and no provider, or with no model at all, there is nothing complete to send and
  // the result is empty.
  EXPECT_EQ(modelInfo(QStringLiteral("bare"), std::nullopt), std::nullopt);
  EXPECT_EQ(modelInfo(std::nullopt, QStringLiteral("p1")), std::nullopt);

  EXPECT_EQ(opencode_runner::opencodeTailLine(Json{{"part", {{"type", "tool"}, {"tool", "bash"}}}}),
            QStringLiteral("🔧 bash"));
  // Reasoning text gives no line, so it stays out of the displayed tail.
  EXPECT_EQ(opencode_runner::opencodeTailLine(Json{{"part", {{"type", "reasoning"}, {"text", "x"}}}}),
            std::nullopt);

  // The search has to pass over the final question and the assistant message that holds nothing
  // but a tool part, and stop at the one before them.
  const Json messages = Json::parse(R"([
    {"info":{"role":"user"},"parts":[{"type":"text","text":"q1"}]},
    {"info":{"role":"assistant"},"parts":[{"type":"text","text":"old"}]},
    {"info":{"role":"assistant"},"parts":[{"type":"text","text":" new "},{"type":"tool"},{"type":"text","text":"two"}]},
    {"info":{"role":"assistant"},"parts":[{"type":"tool"}]},
    {"info":{"role":"user"},"parts":[{"type":"text","text":"q2"}]}])");
  // The text parts are joined with a line feed and the whole is trimmed: " new " and "two" give
  // "new \ntwo". The space before the line feed stays, so the parts are not trimmed one by one.
  EXPECT_EQ(opencode_runner::newestAnswer(messages), QStringLiteral("new \ntwo"));
  // The single "pattern" key is accepted as well, and without a permission name the brackets hold
  // the pattern alone.
  EXPECT_TRUE(opencode_runner::permissionAskReason(Json{{"pattern", "*.env"}})
                  .startsWith(QStringLiteral("Прогон запросил разрешение opencode (*.env) — ")));
}

} // namespace
} // namespace ostrel
