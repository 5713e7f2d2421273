/*
 * Runs HttpSyncTransport against a fake HTTP service and checks both directions: the query,
 * headers and body that go out, and the page, push result or exception that each answer turns
 * into. A test scripts answers by method and path, runs an exchange on the event loop, then
 * compares its result or the requests the service recorded. Exchanges that should fail go through
 * settle(), which carries the exception out of the coroutine to the test.
 */
#include "shared/sync/sync_transport.h"

#include "fake_service/fake_service.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/outside_json.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <typeinfo>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::ScriptedAnswer;

// All fields but opId are fixed, so an op built again with the same id compares equal to one that
// has been through JSON.
Op sampleOp(const QString &opId) {
  Op op;
  op.opId = opId;
  op.opType = QStringLiteral("upsert_task");
  op.entityId = QStringLiteral("T1");
  op.deviceId = QStringLiteral("0000000a");
  op.actorId = QStringLiteral("M1");
  op.hlcMs = 5;
  op.payload = Json{{"id", "T1"}};
  return op;
}

// Runs the task and rethrows its failure here: waiting on a failing task directly never returns.
template <typename T> T settle(QCoro::Task<T> task) {
  std::exception_ptr failure;
  // The lambda captures nothing: its parameters are kept with the coroutine, while captures would
  // stay in the lambda object. `out` refers to a local of settle(), which stays valid because
  // runTask returns only when the wrapper is done.
  auto wrapper = [](QCoro::Task<T> inner, std::exception_ptr &out) -> QCoro::Task<std::optional<T>> {
    try {
      co_return co_await std::move(inner);
    } catch (...) {
      // Kept rather than let out, so the wrapper itself always completes normally; the empty
      // optional then stands for the failure.
      out = std::current_exception();
    }
    co_return std::nullopt;
  };
  std::optional<T> result = test::runTask(wrapper(std::move(task), failure));
  // Has to come before the result is used: after a failure the optional is empty and must not be
  // dereferenced.
  if (failure)
    std::rethrow_exception(failure);
  return std::move(*result);
}

class SyncTransportTest : public ::testing::Test {
protected:
  // The transport asks for this through its getter, so a test can change or clear it while the
  // transport lives. Members are built in this order, and the transport comes last because it
  // needs the service and the tokens.
  std::optional<QString> connectionId = QStringLiteral("conn-7");
  FakeService service;
  test::FixedTokenProvider tokens;
  HttpSyncTransport transport{service.baseUrl(), tokens, [this] { return connectionId; }};
};

TEST_F(SyncTransportTest, PullAndPushWireForms) {
  service.script(
      "GET", QStringLiteral("/api/sync-pull"),
      {.body = Json{{"ops", Json::array({sampleOp("O1").toLogJson()})}, {"watermark", 9}, {"has_more", false}}
                   .dump()
                   .c_str()});
  service.script("POST", QStringLiteral("/api/sync-push"),
                 {.body = R"({"accepted": 1, "assigned": {"T1": 4, "12": 5}})"});

  const SyncPage page = test::runTask(transport.pull(7));
  EXPECT_FALSE(page.hasMore);
  EXPECT_EQ(page.watermark, 9);
  ASSERT_EQ(page.ops.size(), 1u);
  EXPECT_EQ(page.ops[0], sampleOp("O1"));

  const SyncPushResult pushed = test::runTask(transport.push({sampleOp("O1"), sampleOp("O2")}));
  EXPECT_EQ(pushed.accepted, 1);
  // The expected list keeps the order of the answer's body, T1 before 12, although "12" would sort
  // first. A key that looks like a number stays text.
  const std::vector<std::pair<QString, qint64>> expected{{"T1", 4}, {"12", 5}};
  EXPECT_EQ(pushed.assigned, expected);

  connectionId.reset();
  test::runTask(transport.push({sampleOp("O3")}));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3);
  const auto &get = requests[0];
  EXPECT_EQ(get.query.toString(), QStringLiteral("since=7&limit=500"));
  EXPECT_EQ(get.header("Authorization"), "Bearer tok-123");
  EXPECT_FALSE(get.hasHeader("Content-Type"));
  EXPECT_FALSE(get.hasHeader("X-Websocket-Connection-Id")) << "only POSTs carry the connection id";
  const auto &post = requests[1];
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.header("X-Websocket-Connection-Id"), "conn-7");
  // Compared as parsed JSON, so spacing in the body does not matter.
  const Json body = Json::parse(post.body.toStdString());
  EXPECT_EQ(body, (Json{{"ops", Json::array({sampleOp("O1").toLogJson(), sampleOp("O2").toLogJson()})}}));
  EXPECT_FALSE(requests[2].hasHeader("X-Websocket-Connection-Id")) << "not while no id is known";
}

TEST_F(SyncTransportTest, PushWithoutAssignedYieldsAnEmptyMapAndNoTokenSendsNoAuthorization) {
  test::FixedTokenProvider noToken(std::nullopt);
  HttpSyncTransport background(service.baseUrl(), noToken);
  // `assigned` is present here but is a list. That counts as no assignments and does not fail the
  // push, whereas an answer that is a list as a whole does.
  service.script("POST", QStringLiteral("/api/sync-push"), {.body = R"({"accepted": 2, "assigned": [1]})"});
  const SyncPushResult pushed = test::runTask(background.push({sampleOp("O1")}));
  EXPECT_EQ(pushed.accepted, 2);
  EXPECT_TRUE(pushed.assigned.empty());
  const auto request = service.requests().back();
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_FALSE(request.hasHeader("X-Websocket-Connection-Id")) << "the background transport has no getter";
}

// Which failure an answer to a pull gives.
struct FailureCase {
  const char *name;
  ScriptedAnswer answer;
  enum Kind { transport, forbidden, badRequest } kind;
  QString text; // empty: any text
};

// A page of one op changed by `spoil`.
QByteArray pageWith(const std::function<void(Json &op)> &spoil) {
  // Starts from an op that reads well, so the change made by `spoil` is the one thing wrong with
  // the page. The watermark 9 lies past the 7 that the table pulls from.
  Json op = sampleOp("O1").toLogJson();
  spoil(op);
  return QByteArray::fromStdString(
      Json{{"ops", Json::array({op})}, {"watermark", 9}, {"has_more", false}}.dump());
}

// nested(3) gives [[[]]], which is valid JSON with nothing in it but depth.
QByteArray nested(int levels) {
  return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// A page whose op payload holds `raw` under a key no row knows. Built as text: a value nested
// thousands of levels deep would overflow the stack of the test's own recursive JSON code.
QByteArray pageWithUnknownKey(const QByteArray &raw) {
  QByteArray page = pageWith([](Json &op) { op["payload"]["later"] = "RAW"; });
  // The marker is replaced together with its quotes, so `raw` becomes a JSON value and not the
  // content of a string.
  return page.replace("\"RAW\"", raw);
}

TEST_F(SyncTransportTest, ErrorTable) {
  // The status picks the class: 403 is forbidden, 400 a bad request, and the other rows are
  // transport failures, among them 200s with an unusable body. The text is the body's `error`
  // where it has one. An object without it gives "unknown error", a 400 with a list "HTTP 400",
  // and a body that is not JSON the fixed sentence.
  const std::vector<FailureCase> cases{
      {"403 with an error text",
       {.status = 403, .body = R"({"error": "nope"})"},
       FailureCase::forbidden,
       "nope"},
      {"500 with HTML",
       {.status = 500, .body = "<html>oops</html>", .contentType = "text/html"},
       FailureCase::transport,
       "Сервер недоступен, попробуйте позже"},
      {"503 with {}", {.status = 503, .body = "{}"}, FailureCase::transport, "unknown error"},
      {"400 with an array", {.status = 400, .body = "[1]"}, FailureCase::badRequest, "HTTP 400"},
      {"400 with a text",
       {.status = 400, .body = R"({"error": "bad op"})"},
       FailureCase::badRequest,
       "bad op"},
      {"200 that is not JSON",
       {.status = 200, .body = "ok"},
       FailureCase::transport,
       "Сервер недоступен, попробуйте позже"},
      {"201 with an object",
       {.status = 201, .body = R"({"error": "created?"})"},
       FailureCase::transport,
       "created?"},
      {"200 without a watermark",
       {.status = 200, .body = R"({"ops": [], "has_more": false})"},
       FailureCase::transport,
       ""},
      {"200 with a broken op",
       {.status = 200, .body = R"({"ops": [{"op_id": 1}], "watermark": 1, "has_more": false})"},
       FailureCase::transport,
       ""},
      {"200 that is a list", {.status = 200, .body = "[1]"}, FailureCase::transport, ""},
      {"200 nested 20,000 levels",
       {.status = 200, .body = pageWithUnknownKey(nested(20'000))},
       FailureCase::transport,
       "Сервер недоступен, попробуйте позже"},
      {"200 nested just past the bound",
       {.status = 200,
        .body = R"({"ops": [], "watermark": 9, "has_more": false, "x": )" +
                nested(int(kMaxOutsideJsonDepth)) + "}"},
       FailureCase::transport,
       "Сервер недоступен, попробуйте позже"},
      {"200 with a row key holding an object",
       {.status = 200, .body = pageWith([](Json &op) {
                         // `title` is a key that rows know, so an object under it fails the page.
                         // Under an unknown key a nested value is kept, as a later test shows.
                         op["payload"]["title"] = Json{{"a", 1}};
                       })},
       FailureCase::transport,
       ""},
      {"200 with a negative counter",
       {.status = 200, .body = pageWith([](Json &op) { op["hlc_counter"] = -1; })},
       FailureCase::transport,
       ""},
      {"connection closed without an answer", {.closeConnection = true}, FailureCase::transport, ""},
      {"more but the watermark stays",
       {.status = 200, .body = R"({"ops": [], "watermark": 7, "has_more": true})"},
       FailureCase::transport,
       "Сервер сообщил о новых операциях, но позиция не сдвинулась: 7 после 7"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A service and a client for each row, so no scripted answer or open connection carries over
    // from the row before.
    FakeService fresh;
    HttpSyncTransport client(fresh.baseUrl(), tokens);
    fresh.script("GET", QStringLiteral("/api/sync-pull"), c.answer);
    try {
      // The last row answers this 7 with watermark 7 and has_more true. Taken as a success, it
      // would have the caller ask for the same page again without end.
      settle(client.pull(7));
      ADD_FAILURE() << "no failure";
    } catch (const SyncForbiddenException &e) {
      EXPECT_EQ(c.kind, FailureCase::forbidden);
      EXPECT_EQ(e.error(), c.text);
    } catch (const SyncBadRequestException &e) {
      EXPECT_EQ(c.kind, FailureCase::badRequest);
      EXPECT_EQ(e.error(), c.text);
    } catch (const SyncTransportException &e) {
      // This handler would also catch other classes derived from SyncTransportException; typeid
      // compares the dynamic type and lets just the plain one pass.
      EXPECT_EQ(typeid(e), typeid(SyncTransportException));
      EXPECT_EQ(c.kind, FailureCase::transport);
      if (!c.text.isEmpty()) {
        EXPECT_EQ(e.error(), c.text);
      }
    }
  }
}

TEST_F(SyncTransportTest, AnUnknownKeyNestedWithinTheBoundIsKept) {
  // Four levels lie around the value: page, ops list, op and payload. With kMaxOutsideJsonDepth -
  // 5 of its own, the whole is one level short of the bound. The table's row just past it puts one
  // object around kMaxOutsideJsonDepth lists, one level too many.
  const QByteArray deep = nested(int(kMaxOutsideJsonDepth) - 5);
  service.script("GET", QStringLiteral("/api/sync-pull"), {.body = pageWithUnknownKey(deep)});
  const SyncPage page = test::runTask(transport.pull(0));
  ASSERT_EQ(page.ops.size(), 1u);
  EXPECT_EQ(page.ops[0].payload.at("later").dump(), deep.toStdString());
}

TEST_F(SyncTransportTest, PushAnswersAreReadAt64BitsAndAMalformedOneIsATransportFailure) {
  service.script("POST", QStringLiteral("/api/sync-push"),
                 {.body = R"({"accepted": 1, "assigned": {"t1": 3000000000}})"});
  // Answers for the same path are used in the order they were scripted, so the first push gets the
  // large number and the second this list.
  service.script("POST", QStringLiteral("/api/sync-push"), {.body = "[1]"});
  // 3,000,000,000 is above 2,147,483,647, the most a signed 32-bit integer holds, so a narrower
  // read would change the number.
  const std::vector<std::pair<QString, qint64>> expected{{"t1", 3'000'000'000}};
  EXPECT_EQ(test::runTask(transport.push({sampleOp("O1")})).assigned, expected);
  EXPECT_THROW(settle(transport.push({sampleOp("O1")})), SyncTransportException);
}

TEST_F(SyncTransportTest, ATimeOutReplacesTheClientARefusedConnectionDoesNot) {
  HttpSyncTransport quick(service.baseUrl(), tokens, {}, 50ms);
  service.script("GET", QStringLiteral("/api/sync-pull"), {.neverAnswer = true});
  // Kept just to compare addresses; the object behind it may be gone after the time-out, so it
  // must not be dereferenced then.
  const QNetworkAccessManager *before = &quick.client();
  try {
    settle(quick.pull(0));
    ADD_FAILURE() << "no time-out";
  } catch (const SyncTransportException &e) {
    // The text does not follow the time-out passed in: it names 30 seconds although this client
    // waits 50 ms.
    EXPECT_EQ(e.error(), QStringLiteral("Сервер не ответил за 30с — сеть недоступна?"));
  }
  EXPECT_NE(&quick.client(), before);

  // A port that nobody listens on.
  QTcpServer closed;
  // Listening for a moment makes the system pick a free port; once it is closed again, a
  // connection there is refused.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  HttpSyncTransport refused(QStringLiteral("http://127.0.0.1:%1").arg(port), tokens);
  const QNetworkAccessManager *client = &refused.client();
  EXPECT_THROW(settle(refused.pull(0)), SyncTransportException);
  // The same address as before: a refused connection leaves the client in use, unlike the time-out
  // above.
  EXPECT_EQ(&refused.client(), client);
}

TEST_F(SyncTransportTest, AbortEndsTheExchangeInFlight) {
  service.script("GET", QStringLiteral("/api/sync-pull"), {.neverAnswer = true});
  // A QCoro task starts when it is called, so the request is already under way before anything
  // awaits it. The 20 ms let it reach the service, so that abort() meets an exchange in flight.
  auto pull = transport.pull(0);
  test::runTask(QCoro::sleepFor(20ms));
  transport.abort();
  // Checks for the base class only, so the test leaves open which kind of failure an abort gives.
  // The service never answers, so it is the abort that should end the wait.
  EXPECT_THROW(settle(std::move(pull)), OstrelError);
}

} // namespace
} // namespace ostrel
