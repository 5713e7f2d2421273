#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTemporaryDir;
class QWebSocket;

namespace ostrel::test {

class LargeBodyFront;

// A PUT body of more bytes than this is written to a file as it arrives instead of being kept.
inline constexpr qint64 kLargeBodyBytes = 1024 * 1024;

using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request as the fake received it.
struct RecordedRequest {
  QByteArray method; // upper case: "GET", "POST", ...
  QString path;
  QUrlQuery query;
  HeaderPairs headers; // as sent, in order
  QByteArray body;     // empty when the body is in bodyFile
  // A PUT body above kLargeBodyBytes is not kept in memory but in this file, which lives as long
  // as the service.
  QString bodyFile;
  qint64 bodySize = 0; // kept or not

  // The value of the first header of that name (names compare case-insensitively), or empty.
  QByteArray header(const QByteArray &name) const;
  bool hasHeader(const QByteArray &name) const;
};

// What the fake does with one request to a scripted route.
struct ScriptedAnswer {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json"; // no Content-Type header when empty
  HeaderPairs headers;                         // further headers
  // When set, the body is this file instead, read from disk as the client takes it.
  QString bodyFile;
  std::chrono::milliseconds delay{0}; // answer after this long, from a timer
  bool neverAnswer = false;           // keep the connection open and never answer
  bool closeConnection = false;       // close the connection without an answer
};

// One WebSocket connection accepted on "/ws".
struct RecordedSocket {
  QUrl url;             // the upgrade request's URL, query included
  QString connectionId; // fresh for every socket: "conn-1", "conn-2", ...
  QStringList received;
  bool open = true;
};

// A scriptable stand-in for the service on 127.0.0.1: HTTP and the "/ws" WebSocket on one port.
//
// Answers: each (method, path) has a queue of scripted answers. A request takes the head of the
// queue; the last answer stays and repeats for every later request. A route with no script answers
// to its handler (addRoute) when it has one, else 404 with a JSON body {"error": ...}. A WebSocket upgrade is
// accepted on "/ws" only; elsewhere it is an ordinary request. Everything runs on the calling thread's event
// loop.
class FakeService : public QObject {
  Q_OBJECT

public:
  // Listens on 127.0.0.1 at `port`, 0 for a free one. Large bodies go to a temporary folder in
  // `bodyFolder` (the system's temporary folder when empty), removed with the service.
  explicit FakeService(QObject *parent = nullptr, quint16 port = 0, const QString &bodyFolder = {});
  ~FakeService() override;

  quint16 port() const { return m_port; }
  // "http://127.0.0.1:PORT", without a trailing "/".
  QString baseUrl() const;

  // Queues `answer` for requests with that method ("GET", "POST", ...) and path (no query).
  // Throws std::invalid_argument for a status Qt's server cannot send.
  void script(const QByteArray &method, const QString &path, ScriptedAnswer answer);
  // Drops the route's scripted answers: its handler (or the 404) answers again.
  void unscript(const QByteArray &method, const QString &path);

  // Serves requests with that method and path from code (the fake's REST and sync routes). A
  // scripted answer for the same route takes precedence, so a test can still script a failure.
  using RouteHandler = std::function<ScriptedAnswer(const RecordedRequest &)>;
  void addRoute(const QByteArray &method, const QString &path, RouteHandler handler);

  const QList<RecordedRequest> &requests() const { return m_requests; }
  // Whether requests() keeps each request; a service that runs for long keeps none.
  void setRecording(bool recording) { m_recording = recording; }
  QList<RecordedRequest> requestsTo(const QString &path) const;

  // Makes the first text message of a new "/ws" socket from its connection id; none when the
  // generator is empty or yields the empty text. The default is the service's greeting.
  using GreetingGenerator = std::function<QString(const QString &connectionId)>;
  void setGreeting(GreetingGenerator generator) { m_greeting = std::move(generator); }
  // The service's greeting: {"connection_id": connectionId}.
  static QString connectedGreeting(const QString &connectionId);
  // Every socket accepted so far, in order of connection; an index here names the socket below.
  const QList<RecordedSocket> &sockets() const { return m_sockets; }
  void sendText(int socket, const QString &text);
  void sendBinary(int socket, const QByteArray &bytes);
  void sendTextToAll(const QString &text);
  // To every open socket but the one with that connection id (the sender of a change).
  void sendTextToAllExcept(const QString &connectionId, const QString &text);
  void closeSocket(int socket);
  void closeAllSockets();

private:
  // A request whose answer is due later (delay) or never (neverAnswer).
  struct HeldAnswer;

  void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
  ScriptedAnswer nextAnswer(const RecordedRequest &request);
  void holdAnswer(QHttpServerResponder &&responder, const ScriptedAnswer &answer);
  void acceptSockets();

  std::unique_ptr<QTemporaryDir> m_bodies;
  std::unique_ptr<QHttpServer> m_server;
  std::unique_ptr<LargeBodyFront> m_front;
  quint16 m_port = 0;
  QHash<QString, QList<ScriptedAnswer>> m_scripts; // "METHOD path" -> queue
  QHash<QString, RouteHandler> m_routes;           // "METHOD path" -> handler
  QList<RecordedRequest> m_requests;
  bool m_recording = true;
  std::map<quint64, std::unique_ptr<HeldAnswer>> m_held;
  quint64 m_nextHeldId = 0;
  GreetingGenerator m_greeting = &FakeService::connectedGreeting;
  QList<RecordedSocket> m_sockets;
  std::vector<std::unique_ptr<QWebSocket>> m_channels; // parallel to m_sockets
};

} // namespace ostrel::test
