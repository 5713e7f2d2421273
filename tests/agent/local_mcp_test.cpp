/*
 * Drives a started server over real local connections and checks statuses, headers and bodies.
 * Most tests go through `send()`, which builds one HTTP request from the current `address`, and
 * `rpc()`, which wraps it for messages that get a JSON answer. Where the timing or framing of the
 * bytes matters, the tests write to a `QTcpSocket` themselves. Server and client share one
 * thread's event loop, so each wait has to keep that loop running.
 */
#include "agent/local_mcp_fixture.h"
#include "support/build_paths.h"
#include "support/wait_until.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>

namespace ostrel::test {
namespace {

// One finished reply, copied out so that it outlives the network reply. `status` is 0 when no HTTP
// answer came at all.
struct Answer {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
  QByteArray allow;

  // Parsing throws on an empty body, so tests that expect no body compare `body` directly.
  Json json() const { return Json::parse(body.toStdString()); }
};

class LocalMcpTest : public LocalMcpFixture {
protected:
  // Without `authorization` the request carries the current token. An empty value sends no such
  // header, and other values are sent as they are, which lets a test spoil the scheme or the
  // token.
  Answer send(const QByteArray &method, const QByteArray &body = {},
              std::optional<QByteArray> authorization = std::nullopt) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(address.port)));
    request.setRawHeader("Authorization", authorization.value_or("Bearer " + address.token.toUtf8()));
    // A null value makes Qt remove the header set just above; a request without the header is a
    // different case from one with a blank value.
    if (authorization && authorization->isEmpty())
      request.setRawHeader("Authorization", QByteArray());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(client.sendCustomRequest(request, method, body));
    // The request is asynchronous, and its answer comes from a server in this same process, so a
    // blocking wait here would never end.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); })) << "no answer to " << method.toStdString();
    return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                  reply->rawHeader("Content-Type"), reply->rawHeader("Allow")};
  }
  Json rpc(const Json &message) { return send("POST", QByteArray::fromStdString(message.dump())).json(); }

  QNetworkAccessManager client;
};

TEST_F(LocalMcpTest, AnswersOnlyTheExactBearerToken) {
  const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The four cases are no header, a lower-case scheme, a wrong token, and the right token with one
  // more character, which a prefix comparison would let through.
  for (const QByteArray &authorization : {QByteArray(), "bearer " + address.token.toUtf8(),
                                          QByteArray("Bearer x"), "Bearer " + address.token.toUtf8() + "0"}) {
    // Both methods succeed with the right token below, so a 401 here shows that the token is
    // checked before the method is carried out.
    for (const QByteArray &method : {QByteArray("POST"), QByteArray("DELETE")}) {
      const Answer answer = send(method, ping, authorization);
      EXPECT_EQ(answer.status, 401) << authorization.toStdString() << " " << method.toStdString();
      EXPECT_TRUE(answer.body.isEmpty());
    }
  }
  const Answer get = send("GET");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.allow, "POST, DELETE");
  EXPECT_EQ(send("DELETE").status, 204);
  const Answer pong = send("POST", ping);
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.contentType, "application/json; charset=utf-8");
  // Compared as bytes, which also fixes the order of the keys and the absence of spaces.
  EXPECT_EQ(pong.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST_F(LocalMcpTest, FollowsJsonRpcForOddMessages) {
  // Brackets nested 100,000 deep would exhaust the stack of a plain recursive parser, so the
  // server has to refuse them by depth and stay alive.
  const QByteArray deep = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" +
                          QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
  // The NUL is appended as a one-byte array because a string literal would end at it. The text
  // before it is a valid ping, so a parser that stops at the NUL would wrongly answer it.
  const QByteArray nulAfter = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + QByteArray(1, '\0') + "garbage";
  // A batch, even of one valid ping, counts as a parse error, as does a method that is not a
  // string. A method with a null or absent id is a notification and gets 202, while a message with
  // an id but no method gets 200 and no body. Id 0 is a real id and must be answered, so a truth
  // test on the id would break it.
  const struct {
    QByteArray body;
    int status;
    QByteArray answer; // empty: no body; "-32700": a parse error with id null
  } cases[] = {
      {"[]", 200, "-32700"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 200, "-32700"},
      {"{", 200, "-32700"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", 200, "-32700"},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", 200, "-32700"},
      {deep, 200, "-32700"},
      {nulAfter, 200, "-32700"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 202, ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", 200, ""},
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":0,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"foo"})", 200,
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Неизвестный метод foo"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":""}})", 200,
       R"j({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"tools/call: не задано имя инструмента (name)"}})j"},
  };
  for (const auto &c : cases) {
    const Answer answer = send("POST", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.toStdString();
    // The parser's own wording may vary, so only the code, the null id and the start of the
    // message are fixed for these cases.
    if (c.answer == "-32700") {
      const Json error = answer.json();
      EXPECT_EQ(error["id"], nullptr);
      EXPECT_EQ(error["error"]["code"], -32700);
      EXPECT_TRUE(error["error"]["message"].get<std::string>().starts_with("Parse error: "))
          << answer.body.toStdString();
    } else {
      EXPECT_EQ(answer.body, c.answer) << c.body.toStdString();
    }
  }
  EXPECT_EQ(send("POST", deep).json()["error"]["message"],
            "Parse error: the JSON nests deeper than 64 levels");
  // Arguments of the wrong type are refused with the same code as an unknown method, not with a
  // code of their own.
  const Json badArguments = rpc({{"jsonrpc", "2.0"},
                                 {"id", 4},
                                 {"method", "tools/call"},
                                 {"params", {{"name", "get_task"}, {"arguments", "x"}}}});
  EXPECT_EQ(badArguments["error"]["code"], -32601);
}

TEST_F(LocalMcpTest, InitializesListsAndCallsTools) {
  EXPECT_EQ(
      rpc({{"jsonrpc", "2.0"},
           {"id", 1},
           {"method", "initialize"},
           {"params", {{"protocolVersion", "2025-11-25"}}}}),
      Json::parse(
          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},
                            "serverInfo":{"name":"ostrel","version":"1.0.0"}}})"));
  // A client that names no protocol version gets this older one, whereas the request above had its
  // own version returned.
  EXPECT_EQ(rpc({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}})["result"]["protocolVersion"],
            "2024-11-05");

  QFile golden(build_paths::agentTestData() + QStringLiteral("/golden/tools_list.json"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  const Json listed = rpc({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}});
  // Both sides are parsed and printed again with the same indent, so the layout of the golden file
  // does not matter and a failure shows a readable difference.
  EXPECT_EQ(listed["result"].dump(2), Json::parse(golden.readAll().toStdString()).dump(2));

  const Json called = rpc({{"jsonrpc", "2.0"},
                           {"id", 4},
                           {"method", "tools/call"},
                           {"params", {{"name", "get_task"}, {"arguments", {{"task_key", "ABC-1"}}}}}});
  EXPECT_EQ(called["result"]["content"][0]["text"],
            "# Первая\n\nОписание Первая\n\nстатус: open, автор id=M-owner, исполнитель: null");
  // An unknown tool name is reported inside a normal result with `isError`, unlike an empty name,
  // which is a JSON-RPC error.
  const Json unknown =
      rpc({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", {{"name", "X"}}}});
  EXPECT_EQ(unknown["result"]["isError"], true);
}

TEST_F(LocalMcpTest, EachStartHasANewTokenAndPortAndStopCutsConnections) {
  const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  EXPECT_TRUE(hex.match(address.token).hasMatch()) << address.token.toStdString();
  EXPECT_EQ(mcp->token(), address.token);

  // A request that is still arriving when the server stops.
  QTcpSocket pending;
  // The headers promise 100 bytes of body but one is sent, so this request stays incomplete and
  // its connection open until the server cuts it.
  pending.connectToHost(QHostAddress::LocalHost, quint16(address.port));
  ASSERT_TRUE(waitUntil([&] { return pending.state() == QAbstractSocket::ConnectedState; }));
  pending.write("POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + address.token.toUtf8() +
                "\r\nContent-Length: 100\r\n\r\n{");
  // The half-sent request must not hold up others on their own connections.
  EXPECT_EQ(send("DELETE").status, 204);

  runTask(mcp->stop());
  EXPECT_TRUE(waitUntil([&] { return pending.state() == QAbstractSocket::UnconnectedState; }));
  // The token can still be read after a stop, and a second stop must finish without trouble.
  EXPECT_EQ(mcp->token(), address.token);
  runTask(mcp->stop());

  const LocalMcpAddress second = runTask(mcp->start());
  EXPECT_NE(second.token, address.token);
  EXPECT_NE(second.port, address.port);
  EXPECT_TRUE(hex.match(second.token).hasMatch());
  const quint16 oldPort = quint16(address.port);
  // `send()` takes port and token from `address`, so it has to be switched before the new server
  // is asked; the old port was saved above for the last check.
  address = second;
  EXPECT_EQ(send("DELETE").status, 204);

  QTcpSocket refused;
  refused.connectToHost(QHostAddress::LocalHost, oldPort);
  EXPECT_TRUE(waitUntil([&] { return refused.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(LocalMcpTest, ServesSeveralRequestsOnOneConnectionInTurn) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(address.port));
  ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  const QByteArray body = R"({"jsonrpc":"2.0","id":7,"method":"ping"})";
  // The path and the lower-case header name differ on purpose from those of `send()`: the server
  // takes both.
  const QByteArray request = "POST / HTTP/1.1\r\nauthorization: Bearer " + address.token.toUtf8() +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  // Both requests go out in one write, so the server must find where the first ends by its
  // Content-Length and keep the rest for the next.
  socket.write(request + request);
  QByteArray received;
  EXPECT_TRUE(waitUntil([&] {
    // Answers may arrive in pieces or together, so the bytes are gathered and the complete answers
    // counted.
    received += socket.readAll();
    return received.count(R"({"jsonrpc":"2.0","id":7,"result":{}})") == 2;
  })) << received.toStdString();

  // Asked to close, the server still sends the whole answer first.
  received.clear();
  socket.write(QByteArray(request).replace("HTTP/1.1\r\n", "HTTP/1.1\r\nConnection: close\r\n"));
  EXPECT_TRUE(waitUntil([&] {
    received += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
  }));
  // The last bytes may arrive between the read in the loop and the change of state, so what is
  // left is collected before the check.
  received += socket.readAll();
  EXPECT_TRUE(received.endsWith(R"({"jsonrpc":"2.0","id":7,"result":{}})")) << received.toStdString();
}

} // namespace
} // namespace ostrel::test
