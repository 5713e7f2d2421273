/*
 * Serves JSON-RPC through a small HTTP/1.1 reader on a loopback port. Bytes from a socket gather
 * in the connection's buffer, become one whole request at a time, pass the token check and, for a
 * POST, go through a coroutine that parses the body, dispatches the method and sends the answer.
 * While that coroutine runs, later requests stay in the buffer, so answers leave in the order of
 * the requests. Connections are children of the listening server and share one read-only endpoint
 * made at its start; closing the server therefore has to find and cut them.
 */
#include "agent/local_mcp.h"

#include "shared/local_ostrel.h"
#include "shared/utils/errors.h"
#include "shared/utils/outside_json.h"
#include "shared/utils/run_detached.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

#include <exception>
#include <utility>

namespace ostrel {
namespace {

// Beyond these a request is refused: a client of this server sends a few kilobytes.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;

const QByteArray kJsonType = QByteArrayLiteral("application/json; charset=utf-8");

struct HttpRequest {
  QByteArray method;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool keepAlive = true;

  // Names match without regard to case and the first match wins. An absent header and an empty one
  // both give an empty value, which is why hasHeader() exists.
  QByteArray header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0)
        return value;
    }
    return {};
  }
  bool hasHeader(const QByteArray &name) const {
    for (const auto &header : headers) {
      if (header.first.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    }
    return false;
  }
};

struct HttpResponse {
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
};

// A status without a case of its own is labelled "Not Implemented", which fits 501 alone; a new
// status needs its own case here.
QByteArray reasonOf(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 202:
    return "Accepted";
  case 204:
    return "No Content";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 405:
    return "Method Not Allowed";
  case 413:
    return "Content Too Large";
  default:
    return "Not Implemented";
  }
}

// Takes as long for every wrong value of the same length, so that timing tells nothing of the
// token.
bool sameSecret(const QByteArray &given, const QByteArray &expected) {
  quint8 difference = given.size() == expected.size() ? 0 : 1;
  for (qsizetype i = 0; i < expected.size(); ++i)
    difference |= quint8(expected[i]) ^ quint8(i < given.size() ? given[i] : 0);
  return difference == 0;
}

HttpResponse jsonAnswer(const Json &answer) {
  return HttpResponse{200, QByteArray::fromStdString(answer.dump()), {{"Content-Type", kJsonType}}};
}

// The id is null because the request's own id has not been read at this point. The HTTP status
// stays 200: the failure belongs to the JSON-RPC layer.
HttpResponse parseError(const QString &why) {
  return jsonAnswer(
      Json{{"jsonrpc", "2.0"},
           {"id", nullptr},
           {"error", {{"code", -32700}, {"message", toJsonText(QStringLiteral("Parse error: ") + why)}}}});
}

} // namespace

// What a connection needs of its LocalMcp, copied at start(), so that connections do not depend on
// members that a restart changes.
struct LocalMcp::Endpoint {
  QString token;
  LocalOstrel *api;
  McpGuideSource guide;
  McpBotRules botRules;
};

namespace {

Json toolsList() {
  Json tools = Json::array();
  for (const McpToolSpec &spec : mcpToolSpecs())
    tools.push_back(spec.toJson());
  return Json{{"tools", std::move(tools)}};
}

// Gives the client back the non-null protocolVersion it asked for, say "2025-03-26"; the fixed
// default applies when params is no object or names none.
Json initializeResult(const Json &params) {
  Json version = "2024-11-05";
  if (params.is_object()) {
    const auto asked = params.find("protocolVersion");
    if (asked != params.end() && !asked->is_null())
      version = *asked;
  }
  return Json{{"protocolVersion", std::move(version)},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", "ostrel"}, {"version", "1.0.0"}}}};
}

} // namespace

// One client connection: reads HTTP/1.1 requests one after another and answers each in turn.
class LocalMcp::Connection : public QObject {
  Q_OBJECT

public:
  Connection(QTcpSocket *socket, std::shared_ptr<const Endpoint> endpoint, QObject *parent)
      : QObject(parent), m_socket(socket), m_endpoint(std::move(endpoint)) {
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readMore);
    connect(m_socket, &QTcpSocket::disconnected, this, &Connection::close);
  }

  // Cuts the connection at once; an answer still being made is dropped.
  void cut() {
    m_socket->abort();
    close();
  }

private:
  // The socket is gone or going: nothing more is read or answered.
  void close() {
    // m_closed and m_deleting are separate because send() marks the connection closed while its
    // last answer is still being written. The later "disconnected" must still get as far as
    // deleteLater(), and a second call ends at the check.
    m_closed = true;
    if (m_deleting)
      return;
    m_deleting = true;
    deleteLater();
  }

  void readMore() {
    m_buffer.append(m_socket->readAll());
    serveNext();
  }

  // Serves the next whole request in the buffer, unless one is being answered.
  void serveNext() {
    // A request answered on the spot lets the loop go on to the next one in the buffer. A POST
    // that still waits leaves m_busy set and ends it, and answerPost() calls back here when done.
    // A refusal ends it through m_closed.
    while (!m_closed && !m_busy) {
      std::optional<HttpRequest> request = takeRequest();
      if (!request)
        return;
      serve(std::move(*request));
    }
  }

  // A whole request off the front of the buffer; none while it is incomplete. A request this
  // server cannot read is answered and the connection closed.
  std::optional<HttpRequest> takeRequest() {
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
      if (m_buffer.size() > kMaxHeadBytes)
        refuse(413);
      return std::nullopt;
    }
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
      refuse(400);
      return std::nullopt;
    }
    HttpRequest request;
    request.method = requestLine[0];
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) {
        refuse(400);
        return std::nullopt;
      }
      request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Only bodies with a Content-Length are read; a chunked body would otherwise stay in the
    // buffer and be parsed as the next request.
    if (request.hasHeader("Transfer-Encoding")) {
      refuse(501);
      return std::nullopt;
    }
    bool lengthRead = true;
    const QByteArray lengthHeader = request.header("Content-Length");
    const qsizetype length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&lengthRead);
    if (!lengthRead || length < 0) {
      refuse(400);
      return std::nullopt;
    }
    if (length > kMaxBodyBytes) {
      refuse(413);
      return std::nullopt;
    }
    const qsizetype bodyStart = headEnd + 4;
    // With the blank line found at offset 100 and a Content-Length of 20, the body starts at 104
    // and 124 bytes are needed. Until they are there nothing is removed, and the head is parsed
    // anew at the next read.
    if (m_buffer.size() - bodyStart < length)
      return std::nullopt;
    request.body = m_buffer.mid(bodyStart, length);
    m_buffer.remove(0, bodyStart + length);
    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.1 stays open unless told "close"; HTTP/1.0 closes unless told "keep-alive".
    request.keepAlive = requestLine[2] == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
    m_keepAlive = request.keepAlive;
    return request;
  }

  // The unreadable bytes stay in the buffer, so the connection must end: send() sets m_closed when
  // m_keepAlive is false, which also stops the loop in serveNext().
  void refuse(int status) {
    m_keepAlive = false;
    send(HttpResponse{status, {}, {}});
  }

  void serve(HttpRequest request) {
    const QByteArray expected = "Bearer " + m_endpoint->token.toUtf8();
    // The token is checked before the method, so that a client without it gets 401 whatever it
    // asks. With an empty token no request is accepted.
    if (m_endpoint->token.isEmpty() || !sameSecret(request.header("Authorization"), expected)) {
      send(HttpResponse{401, {}, {}});
      return;
    }
    if (request.method == "DELETE") {
      send(HttpResponse{204, {}, {}});
      return;
    }
    if (request.method != "POST") {
      send(HttpResponse{405, {}, {{"Allow", "POST, DELETE"}}});
      return;
    }
    // Set before the coroutine is called: one that finishes without waiting clears the flag before
    // runDetached() returns, and setting it afterwards would leave the connection busy for good.
    m_busy = true;
    runDetached(answerPost(this, m_endpoint, std::move(request.body)), QStringLiteral("MCP request"));
  }

  // Static, with a QPointer and a shared endpoint, because the connection may be destroyed while a
  // tool call waits: the endpoint lives on in this frame for exchange(), and the connection is
  // touched only after the check. m_keepAlive still belongs to this request, as m_busy kept others
  // from being parsed.
  static QCoro::Task<> answerPost(QPointer<Connection> self, std::shared_ptr<const Endpoint> endpoint,
                                  QByteArray body) {
    HttpResponse response = co_await exchange(*endpoint, std::move(body));
    if (!self || self->m_closed)
      co_return;
    self->m_busy = false;
    self->send(std::move(response));
    self->serveNext();
  }

  // The JSON-RPC exchange of one POST body.
  static QCoro::Task<HttpResponse> exchange(const Endpoint &endpoint, QByteArray body) {
    // Stateless makes a sequence cut off at the end of the body an error instead of a remainder to
    // wait for. decode() works lazily: storing its result as a QString runs it, and only then does
    // hasError() tell anything.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
      co_return parseError(QStringLiteral("the body is not valid UTF-8"));
    QString refusal;
    std::optional<Json> parsed = parseOutsideJson(text.toUtf8(), &refusal);
    if (!parsed)
      co_return parseError(refusal);
    const Json message = std::move(*parsed);
    if (!message.is_object())
      co_return parseError(
          QStringLiteral("expected a JSON object, got %1").arg(QString::fromLatin1(message.type_name())));

    const auto method = message.find("method");
    if (method == message.end() || method->is_null())
      co_return HttpResponse{200, {}, {}};
    if (!method->is_string())
      co_return parseError(
          QStringLiteral("\"method\" must be text, got %1").arg(QString::fromLatin1(method->type_name())));
    // A method without an id is a notification: it is acknowledged with 202 and never dispatched.
    const auto idMember = message.find("id");
    if (idMember == message.end() || idMember->is_null())
      co_return HttpResponse{202, {}, {}};
    const Json id = *idMember;
    const auto paramsMember = message.find("params");
    const Json params = paramsMember == message.end() ? Json() : *paramsMember;
    const QString methodName = fromJsonText(*method);

    try {
      const Json result = co_await dispatch(endpoint, methodName, params);
      co_return jsonAnswer(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
    } catch (const OstrelError &e) {
      co_return jsonAnswer(Json{{"jsonrpc", "2.0"},
                                {"id", id},
                                {"error", {{"code", -32601}, {"message", toJsonText(e.message())}}}});
    } catch (const std::exception &e) {
      co_return jsonAnswer(
          Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", e.what()}}}});
    }
  }

  static QCoro::Task<Json> dispatch(const Endpoint &endpoint, const QString &method, const Json &params) {
    if (method == u"initialize")
      co_return initializeResult(params);
    if (method == u"ping")
      co_return Json::object();
    if (method == u"tools/list")
      co_return toolsList();
    if (method != u"tools/call")
      throw OstrelError(QStringLiteral("Неизвестный метод ") + method);

    // Null params are treated as an empty object, so a call without them fails on the missing name
    // and not on the type. Both branches are lvalues, hence no copy is made.
    const Json noParams = Json::object();
    const Json &call = params.is_null() ? noParams : params;
    if (!call.is_object())
      throw TypeFailure(QStringLiteral("tools/call: \"params\" must be an object, got %1")
                            .arg(QString::fromLatin1(call.type_name())));
    const auto name = call.find("name");
    if (name == call.end() || !name->is_string() || name->get_ref<const std::string &>().empty())
      throw OstrelError(QStringLiteral("tools/call: не задано имя инструмента (name)"));
    Json arguments = Json::object();
    if (const auto given = call.find("arguments"); given != call.end() && !given->is_null()) {
      if (!given->is_object())
        throw TypeFailure(QStringLiteral("tools/call: \"arguments\" must be an object, got %1")
                              .arg(QString::fromLatin1(given->type_name())));
      arguments = *given;
    }
    const QString toolName = fromJsonText(*name);
    const Json answer =
        co_await callMcpTool(toolName, arguments, endpoint.guide, *endpoint.api, endpoint.botRules);
    co_return answer;
  }

  void send(const HttpResponse &response) {
    if (m_closed)
      return;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonOf(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
      head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!m_keepAlive)
      head += "Connection: close\r\n";
    head += "\r\n";
    m_socket->write(head + response.body);
    if (!m_keepAlive) {
      // The socket closes once the answer is written; its "disconnected" then ends this object.
      m_closed = true;
      m_socket->disconnectFromHost();
    }
  }

  QTcpSocket *m_socket;
  std::shared_ptr<const Endpoint> m_endpoint;
  QByteArray m_buffer;
  bool m_busy = false;
  bool m_closed = false;
  bool m_deleting = false;
  bool m_keepAlive = true;
};

LocalMcp::LocalMcp(LocalOstrel &api, McpGuideSource guide, McpBotRules botRules)
    : m_api(api), m_guide(std::move(guide)), m_botRules(std::move(botRules)) {}

LocalMcp::~LocalMcp() {
  closeServer();
}

QString LocalMcp::newToken() {
  QString token;
  token.reserve(64);
  QRandomGenerator *random = QRandomGenerator::system();
  for (int i = 0; i < 32; ++i)
    token += QStringLiteral("%1").arg(random->bounded(256), 2, 16, QLatin1Char('0'));
  return token;
}

QCoro::Task<LocalMcpAddress> LocalMcp::start() {
  // The token changes even when listen() then fails. m_server is set only after success, so a
  // failed start leaves no server behind.
  closeServer();
  m_token = newToken();
  auto server = std::make_unique<QTcpServer>();
  if (!server->listen(QHostAddress::LocalHost, 0))
    throw OstrelError(QStringLiteral("MCP-сервер не запустился на 127.0.0.1: ") + server->errorString());
  const auto endpoint = std::make_shared<const Endpoint>(Endpoint{m_token, &m_api, m_guide, m_botRules});
  QTcpServer *listening = server.get();
  QObject::connect(listening, &QTcpServer::newConnection, listening, [listening, endpoint] {
    // One newConnection signal can stand for several waiting clients, so the queue is emptied.
    // With the server as parent, closeServer() can find the connections.
    while (QTcpSocket *socket = listening->nextPendingConnection())
      new Connection(socket, endpoint, listening);
  });
  m_server = std::move(server);
  co_return LocalMcpAddress{int(m_server->serverPort()), QString(m_token)};
}

QCoro::Task<> LocalMcp::stop() {
  closeServer();
  co_return;
}

void LocalMcp::closeServer() {
  if (!m_server)
    return;
  // close() only ends the listening; accepted sockets stay open until cut() aborts them.
  m_server->close();
  for (Connection *connection : m_server->findChildren<Connection *>(Qt::FindDirectChildrenOnly))
    connection->cut();
  // Later: a connection's own handler may be on the stack.
  m_server.release()->deleteLater();
}

} // namespace ostrel

#include "local_mcp.moc"
