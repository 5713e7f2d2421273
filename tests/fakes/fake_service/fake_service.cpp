/*
 * Answers HTTP requests from scripted queues and route handlers, records them, and keeps the
 * accepted WebSockets so that a caller can write to them by index. Clients connect to a
 * LargeBodyFront, which passes their traffic to a QHttpServer on a second local port. There
 * handle() builds the record, nextAnswer() picks the answer, and the answer is written at once,
 * held for a timer, or replaced by a closed connection. A large request body or a file answer
 * crosses between front and server as a key in a header, with the bytes themselves left on disk.
 */
#include "fake_service/fake_service.h"

#include "fake_service/large_body_front.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::test {
namespace {

const QString kSocketPath = QStringLiteral("/ws");

// The shared key of m_scripts and m_routes: "GET" and "/items" give "GET /items". The match is
// exact, so a route scripted as "get" is not found, because recorded methods are upper case.
QString routeKey(const QByteArray &method, const QString &path) {
  return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// Goes through the enum's key name, so Method::Get becomes "Get" and then "GET".
QByteArray methodName(QHttpServerRequest::Method method) {
  return QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method))).toUpper();
}

ScriptedAnswer notFound(const RecordedRequest &request) {
  const nlohmann::ordered_json body = {
      {"error", ("no scripted answer for " + routeKey(request.method, request.path)).toStdString()}};
  return ScriptedAnswer{.status = 404, .body = QByteArray::fromStdString(body.dump())};
}

// Writes the whole answer by hand: the responder's header list is fixed at compile time.
void writeAnswer(QHttpServerResponder &responder, const ScriptedAnswer &answer, LargeBodyFront &front) {
  // Checked before the status line goes out, since a status already written could not become a 500
  // any more. The nested call ends there, because the failure answer names no body file.
  if (const QFileInfo file(answer.bodyFile);
      !answer.bodyFile.isEmpty() && !(file.isFile() && file.isReadable())) {
    const nlohmann::ordered_json failure = {{"error", ("cannot read " + answer.bodyFile).toStdString()}};
    writeAnswer(responder, ScriptedAnswer{.status = 500, .body = QByteArray::fromStdString(failure.dump())},
                front);
    return;
  }
  responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
  // The responder would send a file 512 bytes at a time: the front sends it in this answer's
  // place, from disk, with its length. First, so that the front sees it whatever follows.
  if (!answer.bodyFile.isEmpty())
    responder.writeHeader(LargeBodyFront::kFileBodyHeader, front.offerFile(answer.bodyFile));
  if (!answer.contentType.isEmpty())
    responder.writeHeader("Content-Type", answer.contentType);
  for (const auto &[name, value] : answer.headers)
    responder.writeHeader(name, value);
  // For a file answer the server itself sends an empty body and a length of 0; the front removes
  // that length and writes the file's size instead.
  const QByteArray &body = answer.bodyFile.isEmpty() ? answer.body : QByteArray();
  responder.writeHeader("Content-Length", QByteArray::number(body.size()));
  responder.writeBody(body);
}

// The request as its client sent it, the body left in its file.
void restoreStoredBody(RecordedRequest &request, const StoredBody &stored) {
  request.bodyFile = stored.file;
  request.bodySize = stored.size;
  HeaderPairs sent;
  for (const auto &[name, value] : request.headers) {
    // The front added this header on the way in, so the client never sent it.
    if (name.compare(LargeBodyFront::kStoredBodyHeader, Qt::CaseInsensitive) == 0)
      continue;
    // The server was told a length of 0. A stored body of 3000000 bytes is recorded with
    // Content-Length 3000000 again.
    const bool length = name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    sent.append({name, length ? QByteArray::number(stored.size) : value});
  }
  request.headers = sent;
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0)
      return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Lives in m_held under an id. The disconnect handler and the delay timer capture that id, not a
// pointer, so whichever runs second finds no entry and does nothing.
struct FakeService::HeldAnswer {
  QHttpServerResponder responder;
  // The server deletes a connection's socket when the client goes away; the responder must not
  // be used after that.
  QPointer<QTcpSocket> socket;
};

FakeService::FakeService(QObject *parent, quint16 port, const QString &bodyFolder)
    : QObject(parent),
      m_bodies(std::make_unique<QTemporaryDir>(QDir(bodyFolder.isEmpty() ? QDir::tempPath() : bodyFolder)
                                                   .filePath(QStringLiteral("bodies-XXXXXX")))),
      m_server(std::make_unique<QHttpServer>()) {
  if (!m_bodies->isValid())
    throw std::runtime_error("the fake service has no folder for large bodies: " +
                             m_bodies->errorString().toStdString());
  // The only route is the WebSocket path, so requests to other paths arrive here whatever their
  // method.
  m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
    handle(request, std::move(responder));
  });
  // The server hands an upgrade on to the WebSocket side only when a route takes it and writes
  // nothing; any other request to this path is an ordinary one.
  m_server->route(kSocketPath,
                  [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) -> void {
                    // An upgrade is therefore not in requests(); its URL is kept in sockets()
                    // instead.
                    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
                      handle(request, std::move(responder));
                  });
  connect(m_server.get(), &QHttpServer::newWebSocketConnection, this, &FakeService::acceptSockets);
  // The server takes any free port and must listen before the front is made, which needs that port
  // to connect to. Clients are given the front's port only.
  const quint16 serverPort = m_server->listen(QHostAddress::LocalHost, 0);
  if (serverPort == 0)
    throw std::runtime_error("the fake service's server could not listen on 127.0.0.1");
  m_front = std::make_unique<LargeBodyFront>(serverPort, m_bodies->path(), kLargeBodyBytes);
  m_port = m_front->listen(port);
  if (m_port == 0)
    throw std::runtime_error("the fake service could not listen on 127.0.0.1:" + std::to_string(port));
}

FakeService::~FakeService() {
  // Held responders belong to connections of the server, so they go while it still exists. A
  // disconnect handler that runs later erases an id that is gone, which is harmless.
  m_held.clear();
  // Sockets go before the server: a WebSocket still uses the server's TCP socket.
  m_channels.clear();
  m_front.reset();
  m_server.reset();
}

QString FakeService::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeService::script(const QByteArray &method, const QString &path, ScriptedAnswer answer) {
  // The server's responder knows only its own status list and would throw mid-answer.
  if (!QMetaEnum::fromType<QHttpServerResponder::StatusCode>().valueToKey(answer.status))
    throw std::invalid_argument("the fake service cannot answer HTTP status " +
                                std::to_string(answer.status));
  // The queue is created together with its first answer, so a queue found in m_scripts is never
  // empty; nextAnswer() relies on that.
  m_scripts[routeKey(method, path)].append(std::move(answer));
}

void FakeService::unscript(const QByteArray &method, const QString &path) {
  // Removes the key and not just the answers: an empty queue left behind would hide the route's
  // handler and leave nextAnswer() without a first element.
  m_scripts.remove(routeKey(method, path));
}

// Compares the path alone, without the query, and returns copies in order of arrival. While
// recording is off, nothing is added to find.
QList<RecordedRequest> FakeService::requestsTo(const QString &path) const {
  QList<RecordedRequest> found;
  for (const auto &request : m_requests) {
    if (request.path == path)
      found.append(request);
  }
  return found;
}

void FakeService::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder) {
  RecordedRequest recorded{.method = methodName(request.method()),
                           .path = request.url().path(),
                           .query = request.query(),
                           .headers = request.headers(),
                           .body = request.body(),
                           .bodySize = request.body().size()};
  // Done before the answer is chosen, because a route handler reads bodyFile and bodySize from the
  // record. Taking the entry removes it, so a key works once; a request without the header finds
  // none.
  if (const std::optional<StoredBody> stored =
          m_front->takeStoredBody(request.value(LargeBodyFront::kStoredBodyHeader)))
    restoreStoredBody(recorded, *stored);
  const ScriptedAnswer answer = nextAnswer(recorded);
  // Recorded after the handler has run, so a handler that looks at requests() does not find its
  // own request there, but before any answer is written.
  if (m_recording)
    m_requests.append(recorded);

  // closeConnection wins over the other two, and neverAnswer wins over a delay.
  if (answer.closeConnection)
    responder.socket()->disconnectFromHost();
  else if (answer.neverAnswer || answer.delay.count() > 0)
    holdAnswer(std::move(responder), answer);
  else
    writeAnswer(responder, answer, *m_front);
}

void FakeService::addRoute(const QByteArray &method, const QString &path, RouteHandler handler) {
  // A second handler for the same route replaces the first.
  m_routes.insert(routeKey(method, path), std::move(handler));
}

ScriptedAnswer FakeService::nextAnswer(const RecordedRequest &request) {
  const QString key = routeKey(request.method, request.path);
  const auto queue = m_scripts.find(key);
  if (queue == m_scripts.end()) {
    const auto route = m_routes.constFind(key);
    return route == m_routes.constEnd() ? notFound(request) : (*route)(request);
  }
  // With 500 and 200 queued, the first request takes the 500; the 200 is then alone and is copied
  // out for each request after it.
  return queue->size() > 1 ? queue->takeFirst() : queue->first();
}

void FakeService::holdAnswer(QHttpServerResponder &&responder, const ScriptedAnswer &answer) {
  const quint64 id = m_nextHeldId++;
  // Read before the responder is moved into the held entry.
  QTcpSocket *const socket = responder.socket();
  m_held.emplace(id, std::make_unique<HeldAnswer>(std::move(responder), socket));
  // For an answer that never comes, this is what frees the entry before the service itself goes.
  connect(socket, &QAbstractSocket::disconnected, this, [this, id] { m_held.erase(id); });
  if (answer.neverAnswer)
    return;
  // The socket as context drops the timer together with the connection.
  QTimer::singleShot(answer.delay, socket, [this, id, answer] {
    const auto held = m_held.find(id);
    if (held == m_held.end())
      return;
    // The socket can still exist while it is closing; the answer is then dropped unwritten.
    if (held->second->socket && held->second->socket->state() == QAbstractSocket::ConnectedState)
      writeAnswer(held->second->responder, answer, *m_front);
    m_held.erase(held);
  });
}

void FakeService::acceptSockets() {
  // Drains the queue, as several connections may be waiting by the time the signal is handled.
  while (auto channel = m_server->nextPendingWebSocketConnection()) {
    // The handlers below capture this index and not a reference, because m_sockets may move its
    // elements when it grows. The first socket has index 0 and the id "conn-1".
    const int index = int(m_sockets.size());
    QWebSocket *const raw = channel.get();
    const QString connectionId = QStringLiteral("conn-%1").arg(index + 1);
    m_sockets.append(RecordedSocket{.url = raw->requestUrl(), .connectionId = connectionId});
    m_channels.push_back(std::move(channel));

    connect(raw, &QWebSocket::textMessageReceived, this,
            [this, index](const QString &text) { m_sockets[index].received.append(text); });
    connect(raw, &QWebSocket::disconnected, this, [this, index] { m_sockets[index].open = false; });

    const QString greeting = m_greeting ? m_greeting(connectionId) : QString();
    if (!greeting.isEmpty())
      raw->sendTextMessage(greeting);
  }
}

// For "conn-1" the text is {"connection_id":"conn-1"}.
QString FakeService::connectedGreeting(const QString &connectionId) {
  const nlohmann::ordered_json greeting = {{"connection_id", connectionId.toStdString()}};
  return QString::fromStdString(greeting.dump());
}

// A closed socket keeps its place, so indexes never shift. An index outside the list makes at()
// throw std::out_of_range, a negative one too, since it converts to a huge unsigned value.
void FakeService::sendText(int socket, const QString &text) {
  m_channels.at(socket)->sendTextMessage(text);
}

void FakeService::sendBinary(int socket, const QByteArray &bytes) {
  m_channels.at(socket)->sendBinaryMessage(bytes);
}

void FakeService::sendTextToAll(const QString &text) {
  for (int i = 0; i < int(m_channels.size()); ++i) {
    if (m_sockets[i].open)
      sendText(i, text);
  }
}

// An empty id equals no socket's id, so the text then goes to every open socket.
void FakeService::sendTextToAllExcept(const QString &connectionId, const QString &text) {
  for (int i = 0; i < int(m_channels.size()); ++i) {
    if (m_sockets[i].open && m_sockets[i].connectionId != connectionId)
      sendText(i, text);
  }
}

// The record's open flag is not changed here; it turns false when the socket reports that it has
// disconnected.
void FakeService::closeSocket(int socket) {
  m_channels.at(socket)->close();
}

void FakeService::closeAllSockets() {
  for (int i = 0; i < int(m_channels.size()); ++i) {
    if (m_sockets[i].open)
      closeSocket(i);
  }
}

} // namespace ostrel::test
