// A stand-in for the three coding assistants. Its kind comes from its file name (claude,
// codex, opencode); the scenario file named by FAKE_RUNNER_SCENARIO says what each turn
// prints and does, and every start, input, request and tool call is appended as one JSON line
// to the file named by FAKE_RUNNER_RECORD.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// Set once in main, before the first record() call, which stamps it on each line. It also picks
// the runner: codex and opencode are matched by name, and any other value plays as claude.
QString kind;
Json scenario = Json::object();
// Started to resume a conversation: "resumeTurns", when the scenario has them, replace "turns".
bool resuming = false;

QString text(const Json &value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}
Json jsonText(const QString &value) {
  return value.toStdString();
}

// A file that cannot be opened and text that is not JSON both give an empty object, so callers can
// ask for members and fall to their defaults. An empty path does not open either, which is how an
// unset FAKE_RUNNER_SCENARIO leads to an empty scenario.
Json readJsonFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return Json::object();
  Json value = Json::parse(file.readAll().toStdString(), nullptr, false);
  return value.is_discarded() ? Json::object() : value;
}

// Takes the entry by value because it adds the kind and the process id. The file is opened and
// closed within each call, so the line is there for startsRecorded() to read back, and appending
// lets several processes share one record. Without the variable nothing is recorded.
void record(Json entry) {
  const QString path = qEnvironmentVariable("FAKE_RUNNER_RECORD");
  if (path.isEmpty())
    return;
  entry["kind"] = jsonText(kind);
  entry["pid"] = QCoreApplication::applicationPid();
  QFile file(path);
  if (file.open(QIODevice::Append))
    file.write(QByteArray::fromStdString(entry.dump()) + '\n');
}

// How many starts of this kind the record already holds: the turn of a codex process.
int startsRecorded() {
  QFile file(qEnvironmentVariable("FAKE_RUNNER_RECORD"));
  if (!file.open(QIODevice::ReadOnly))
    return 0;
  int starts = 0;
  while (!file.atEnd()) {
    // Parsing does not throw here: a line that is not JSON yields a discarded value, which is no
    // object and is passed over.
    const Json entry = Json::parse(file.readLine().toStdString(), nullptr, false);
    if (entry.is_object() && entry.value("event", "") == "start" && text(entry.value("kind", Json())) == kind)
      ++starts;
  }
  return starts;
}

// Gives a copy of the turn to play. Past the end the last turn repeats: with two turns, indexes 0
// and 1 give those two and index 5 gives the second again. A list that is missing, empty or not an
// array gives an empty object, a turn with no writes and no exit.
Json turnAt(size_t index) {
  const char *list = resuming && scenario.contains("resumeTurns") ? "resumeTurns" : "turns";
  const Json &turns = scenario.contains(list) ? scenario[list] : Json::array();
  if (!turns.is_array() || turns.empty())
    return Json::object();
  return index < turns.size() ? turns[index] : turns.back();
}

// Flushes at once because stdout is fully buffered when it is a pipe: the reader would otherwise
// get the text when the buffer filled or the process ended, and the delays a scenario puts between
// writes would not show.
void writeOut(FILE *stream, const QString &value) {
  const QByteArray bytes = value.toUtf8();
  std::fwrite(bytes.constData(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// The bot's MCP endpoint as this kind learns it.
struct McpAccess {
  QString url;
  QString token;
};

// Expects a value still in its double quotes: the first and last characters are dropped whatever
// they are, and then escaped quotes and backslashes are turned back into plain ones.
QString tomlString(const QString &quoted) {
  QString value = quoted.mid(1, quoted.size() - 2);
  value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
  value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  return value;
}

// Codex is told the address by a "-c" argument and the token by the environment. The other kinds
// read both from a JSON file, named by OPENCODE_CONFIG for opencode and by the argument after
// "--mcp-config" for the rest. What is not found stays empty.
McpAccess mcpAccess(const QStringList &args) {
  McpAccess access;
  if (kind == QStringLiteral("codex")) {
    // The last matching pair wins, since the loop goes on after a match. The value is all that
    // follows the first equals sign, so later ones survive: a setting of "x?a=b" in quotes gives
    // x?a=b.
    for (qsizetype i = 0; i + 1 < args.size(); ++i)
      if (args[i] == QStringLiteral("-c") &&
          args[i + 1].startsWith(QStringLiteral("mcp_servers.ostrel.url=")))
        access.url = tomlString(args[i + 1].section(QLatin1Char('='), 1));
    access.token = qEnvironmentVariable("OSTREL_MCP_TOKEN");
    return access;
  }
  QString path;
  const char *section = "mcpServers";
  if (kind == QStringLiteral("opencode")) {
    path = qEnvironmentVariable("OPENCODE_CONFIG");
    section = "mcp";
  } else {
    const qsizetype at = args.indexOf(QStringLiteral("--mcp-config"));
    if (at >= 0 && at + 1 < args.size())
      path = args[at + 1];
  }
  const Json config = readJsonFile(path);
  if (config.contains(section) && config[section].contains("ostrel")) {
    // The token is kept bare for all kinds, because callTool() puts the "Bearer " prefix back: a
    // header of "Bearer abc" is stored as abc.
    const Json &server = config[section]["ostrel"];
    access.url = text(server.value("url", Json()));
    if (server.contains("headers"))
      access.token = text(server["headers"].value("Authorization", Json())).remove(QStringLiteral("Bearer "));
  }
  return access;
}

// The manager is built on the first call, which comes from a playing turn and so after main has
// made the application object. Later calls share it.
QNetworkAccessManager *network() {
  static QNetworkAccessManager manager;
  return &manager;
}

// One JSON-RPC "tools/call" to the bot's server; `then` runs after the answer is recorded.
void callTool(const QStringList &args, const Json &call, const std::function<void()> &then) {
  const McpAccess access = mcpAccess(args);
  QNetworkRequest request{QUrl(access.url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("Accept", "application/json, text/event-stream");
  request.setRawHeader("Authorization", "Bearer " + access.token.toUtf8());
  const Json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", call}};
  QNetworkReply *reply = network()->post(request, QByteArray::fromStdString(body.dump()));
  // The signal also comes when the request fails. With no HTTP answer the status attribute is
  // empty and is recorded as 0, and the turn still goes on. The reply is deleted later, not at
  // once, because this handler runs inside its own signal.
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, then] {
    record({{"event", "mcp"},
            {"status", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()},
            {"body", reply->readAll().toStdString()}});
    reply->deleteLater();
    then();
  });
}

// Plays the writes of one turn in order, each after its delay, then `then`.
void playWrites(const QStringList &args, const Json &writes, size_t index,
                const std::function<void(const Json &)> &onEvent, const std::function<void()> &then) {
  if (!writes.is_array() || index >= writes.size()) {
    then();
    return;
  }
  const Json &step = writes[index];
  // Captures copies of the arguments, as it may run from a timer or a network reply long after the
  // caller's list is gone. Without a wait it is called directly and the steps follow one another
  // in the same call.
  auto next = [=] { playWrites(args, writes, index + 1, onEvent, then); };
  // A delay is a step of its own: {"delayMs": 50} followed by {"out": "x"} prints x after 50 ms,
  // while other members beside "delayMs" in one step are not played.
  if (step.contains("delayMs")) {
    QTimer::singleShot(step["delayMs"].get<int>(), next);
    return;
  }
  // Holds the turn until the test creates the file: it can look at the run meanwhile.
  if (step.contains("waitFile")) {
    const QString gate = text(step["waitFile"]);
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, gate, next] {
      if (!QFileInfo::exists(gate))
        return;
      // Stopping first keeps a further tick from playing the rest of the turn twice. The timer is
      // deleted only back in the event loop, since this lambda belongs to its connection.
      poll->stop();
      poll->deleteLater();
      next();
    });
    poll->start(20);
    return;
  }
  if (step.contains("out"))
    writeOut(stdout, text(step["out"]));
  if (step.contains("err"))
    writeOut(stderr, text(step["err"]));
  if (step.contains("event") && onEvent)
    onEvent(step["event"]);
  // The next step waits for the tool's answer, so this comes last, after the step's own output and
  // event have gone out.
  if (step.contains("mcpCall")) {
    callTool(args, step["mcpCall"], next);
    return;
  }
  next();
}

// Ends the turn as it says: exit with a code, hang, or carry on.
void endTurn(const Json &turn) {
  // A hang wins over an exit code in the same turn. With neither, nothing happens here and the
  // process stays in its event loop, ready for further input or requests.
  if (turn.value("hang", false))
    return;
  // Queued: an exit asked for before the event loop runs would be lost.
  if (turn.contains("exit"))
    QTimer::singleShot(0, qApp, [code = turn["exit"].get<int>()] { QCoreApplication::exit(code); });
}

// A child that outlives nothing: it sleeps until it is killed.
void startGrandchild(bool ownSession) {
  auto *child = new QProcess(qApp);
  if (ownSession)
    child->setChildProcessModifier([] { ::setsid(); });
  child->start(QStringLiteral("sleep"), {QStringLiteral("300")});
  // Waits so that the process id recorded next is that of a child that has been started.
  child->waitForStarted();
  record({{"event", "grandchild"}, {"grandchild", child->processId()}});
}

// Claude Code: one JSON line per user message on the input; the i-th line plays turn i.
void runClaude(const QStringList &args) {
  auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  // Owned by the connection, so a sanitizer's leak check at exit finds nothing of ours.
  auto buffer = std::make_shared<QByteArray>();
  // The handler is a const lambda holding copies, so the count and the buffer live behind shared
  // pointers to keep their changes from one activation to the next.
  auto turns = std::make_shared<size_t>(0);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [=] {
    char chunk[4096];
    // One read for each activation, so it does not block waiting for more. A chunk may end inside
    // a line or hold several: after "a\nb" the turn for a is played and b stays in the buffer
    // until its newline comes.
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      // A closed input stays readable, so the notifier would fire again and again if left on. A
      // read error ends the input in the same way. Text left without a newline is not played as a
      // turn.
      notifier->setEnabled(false);
      record({{"event", "eof"}});
      QTimer::singleShot(scenario.value("eofDelayMs", 0), qApp,
                         [] { QCoreApplication::exit(scenario.value("eofExit", 0)); });
      return;
    }
    buffer->append(chunk, got);
    for (qsizetype end = buffer->indexOf('\n'); end >= 0; end = buffer->indexOf('\n')) {
      const QByteArray line = buffer->left(end);
      buffer->remove(0, end + 1);
      record({{"event", "stdin"}, {"text", line.toStdString()}});
      // The count moves on as soon as the line is read. A turn that waits on a delay, a file or a
      // tool call does not hold back the next line, so the output of two turns can mix.
      const Json turn = turnAt((*turns)++);
      playWrites(args, turn.value("writes", Json::array()), 0, {}, [turn] { endTurn(turn); });
    }
  });
}

// Codex: one process per turn, the prompt on the input until its end.
void runCodex(const QStringList &args) {
  // The count includes this process, whose start main has already recorded, hence the minus one:
  // with two starts in the record the index is 1, the second turn. With no record the count is 0,
  // the cast wraps to the largest size_t and turnAt() gives the last turn.
  const size_t index = static_cast<size_t>(startsRecorded() - 1);
  QFile input;
  input.open(stdin, QIODevice::ReadOnly);
  // Blocks until the writer closes the input. This runs before the event loop, so nothing is
  // played until the whole prompt is there.
  record({{"event", "stdin"}, {"text", input.readAll().toStdString()}});
  Json turn = turnAt(index);
  // A codex process lives for one turn, so a turn that names no exit code gets 0. Without this
  // endTurn() would leave the process running after its last write.
  if (!turn.contains("exit") && !turn.value("hang", false))
    turn["exit"] = 0;
  playWrites(args, turn.value("writes", Json::array()), 0, {}, [turn] { endTurn(turn); });
}

// OpenCode's server: its four routes and the held event stream.
class OpenCodeServer {
public:
  explicit OpenCodeServer(QStringList args) : m_args(std::move(args)) {
    const Json &config = scenario.contains("opencode") ? scenario["opencode"] : Json::object();
    m_createFailures = config.value("createFailures", 0);
    m_createsHeld = config.value("holdCreates", 0);
    m_announceAfterHeld = config.value("announceAfterHeldCreate", false);
    m_holdPrompt = config.value("holdPrompt", false);
    m_sessionId = text(config.value("session", Json("ses_fake")));
    // These ids are accepted from the start, without a create request, so a scenario can have a
    // conversation that began in an earlier process.
    if (config.contains("knownSessions"))
      for (const Json &known : config["knownSessions"])
        m_known.append(text(known));
    // No route is registered, so this handler receives the requests and handle() does all the
    // routing and recording.
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
      handle(request, std::move(responder));
    });
  }

  bool listen(quint16 port) {
    auto *tcp = new QTcpServer(&m_server);
    if (!tcp->listen(QHostAddress::LocalHost, port))
      return false;
    m_server.bind(tcp);
    m_port = port;
    // When the line is put off, only a held create request prints it, so "announceAfterHeldCreate"
    // needs "holdCreates" of at least 1 for the line to appear.
    if (!m_announceAfterHeld)
      announce();
    return true;
  }

private:
  // The real server's line once it answers requests.
  void announce() const {
    writeOut(stdout, QStringLiteral("opencode server listening on http://127.0.0.1:%1\n").arg(m_port));
  }

  struct Stream {
    QHttpServerResponder responder;
    // Becomes null when the client's socket is destroyed. sendEvent() checks it before writing, as
    // the entry itself stays in the list.
    QPointer<QTcpSocket> socket;
  };

  void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder) {
    const QString path = request.url().path();
    const QByteArray method = request.method() == QHttpServerRequest::Method::Post ? "POST" : "GET";
    // Recorded before routing, so requests that are held or refused show up too. A method other
    // than POST is written down and routed as GET.
    record({{"event", "request"},
            {"method", method.toStdString()},
            {"path",
             (path + (request.query().isEmpty() ? QString() : QLatin1Char('?') + request.query().toString()))
                 .toStdString()},
            {"body", request.body().toStdString()}});
    if (method == "POST" && path == QStringLiteral("/session")) {
      // A server still booting accepts the request and never answers it.
      if (m_createsHeld > 0) {
        // Held requests are used up before failing ones: with "holdCreates" 1 and "createFailures"
        // 2, the first create gets no answer, the next two get 503 and the fourth gets the session
        // id.
        --m_createsHeld;
        m_held.push_back(std::move(responder));
        if (m_announceAfterHeld)
          announce();
        return;
      }
      if (m_createFailures > 0) {
        --m_createFailures;
        return answer(responder, 503, Json{{"error", "starting"}});
      }
      m_known.append(m_sessionId);
      return answer(responder, 200, Json{{"id", jsonText(m_sessionId)}});
    }
    if (method == "GET" && path == QStringLiteral("/session/status"))
      return answer(responder, 200, Json::object());
    if (method == "GET" && path == QStringLiteral("/event")) {
      responder.writeStatusLine();
      responder.writeHeader("Content-Type", "text/event-stream");
      responder.writeHeader("Connection", "close");
      // The socket is fetched before the responder is moved into the list, since the moved-from
      // object may not be asked for it. The greeting sent next goes to the streams opened earlier
      // as well.
      QTcpSocket *socket = responder.socket();
      m_streams.push_back(Stream{std::move(responder), socket});
      sendEvent({{"type", "server.connected"}, {"properties", Json::object()}});
      return;
    }
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() == 3 && parts[0] == QStringLiteral("session")) {
      // The session is checked before the method and the last part of the path, so an unknown id
      // gets this error whatever was asked of it.
      if (!m_known.contains(parts[1]))
        return answer(responder, 404,
                      Json{{"name", "NotFoundError"}, {"data", {{"message", "Session not found"}}}});
      if (method == "POST" && parts[2] == QStringLiteral("prompt_async"))
        return prompt(parts[1], request.body(), std::move(responder));
      if (method == "GET" && parts[2] == QStringLiteral("message"))
        return answer(responder, 200, messages(parts[1]));
    }
    answer(responder, 404, Json{{"error", "no route"}});
  }

  static void answer(QHttpServerResponder &responder, int status, const Json &body) {
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
    responder.writeHeader("Content-Type", "application/json");
    responder.writeHeader("Content-Length", QByteArray::number(bytes.size()));
    responder.writeBody(bytes);
  }

  // Every event goes to every stream in two pieces, as a real stream may cut it.
  void sendEvent(const Json &event) {
    const QByteArray line = "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
    // The cut falls at a byte count, in the middle of the JSON as a rule: an empty object makes a
    // frame of 10 bytes, sent as 5 and 5. The flush between the pieces pushes the first one out by
    // itself.
    const qsizetype half = line.size() / 2;
    for (Stream &stream : m_streams) {
      if (!stream.socket)
        continue;
      stream.responder.writeBody(line.left(half));
      stream.socket->flush();
      stream.responder.writeBody(line.mid(half));
    }
  }

  void prompt(const QString &session, const QByteArray &body, QHttpServerResponder &&responder) {
    const Json request = Json::parse(body.toStdString(), nullptr, false);
    // A model given as plain text, or as an object without "providerID", is refused. A request
    // with no model passes, and so does a body that is not JSON, which then counts as an empty
    // prompt.
    if (request.is_object() && request.contains("model") &&
        (!request["model"].is_object() || !request["model"].contains("providerID")))
      return answer(responder, 400, Json{{"error", "providerID: Required"}});
    // A held prompt gets no answer and plays no turn, so it does not use up an index.
    if (m_holdPrompt) {
      m_held.push_back(std::move(responder));
      return;
    }
    // The empty answer is written before the turn starts, because the turn's result travels over
    // the event stream and not in this reply.
    responder.writeStatusLine(QHttpServerResponder::StatusCode::NoContent);
    responder.writeHeader("Content-Length", "0");
    responder.writeBody(QByteArray());
    const QString promptText = request.is_object() && request.contains("parts") && !request["parts"].empty()
                                   ? text(request["parts"][0].value("text", Json()))
                                   : QString();
    playTurn(session, promptText);
  }

  void playTurn(const QString &session, const QString &promptText) {
    // Counted over all sessions of this process, and used for the ids too: the first prompt gets
    // msg_u0 and msg_a0, and its default answer is "answer 1".
    const size_t index = m_turns++;
    const Json turn = turnAt(index);
    const Json sid = jsonText(session);
    const std::string userId = "msg_u" + std::to_string(index);
    const std::string assistantId = "msg_a" + std::to_string(index);
    // Stored before its events go out, so a client that asks for the messages on seeing an event
    // finds this one in the list. finishTurn keeps the same order for the answer.
    m_messages.push_back({{"info", {{"id", userId}, {"role", "user"}, {"sessionID", sid}}},
                          {"parts", {{{"type", "text"}, {"text", jsonText(promptText)}}}}});
    sendEvent({{"type", "message.updated"},
               {"properties",
                {{"sessionID", sid}, {"info", {{"id", userId}, {"role", "user"}, {"sessionID", sid}}}}}});
    sendEvent({{"type", "message.part.updated"},
               {"properties",
                {{"sessionID", sid},
                 {"part", {{"messageID", userId}, {"type", "text"}, {"text", jsonText(promptText)}}}}}});
    const QString answerText = text(turn.value("answer", Json("answer " + std::to_string(index + 1))));
    // Runs after the last write, so events scripted in the turn arrive between the user's message
    // and the answer. It may run much later and uses this object, which main keeps until the event
    // loop ends.
    auto finishTurn = [this, turn, sid, assistantId, answerText] {
      m_messages.push_back({{"info", {{"id", assistantId}, {"role", "assistant"}, {"sessionID", sid}}},
                            {"parts", {{{"type", "text"}, {"text", jsonText(answerText)}}}}});
      sendEvent({{"type", "message.updated"},
                 {"properties",
                  {{"sessionID", sid},
                   {"info", {{"id", assistantId}, {"role", "assistant"}, {"sessionID", sid}}}}}});
      sendEvent(
          {{"type", "message.part.updated"},
           {"properties",
            {{"sessionID", sid},
             {"part", {{"messageID", assistantId}, {"type", "text"}, {"text", jsonText(answerText)}}}}}});
      // With "idle" set to false the answer is sent but the client is not told that the session
      // has finished.
      if (turn.value("idle", true))
        sendEvent({{"type", "session.idle"}, {"properties", {{"sessionID", sid}}}});
      endTurn(turn);
    };
    playWrites(
        m_args, turn.value("writes", Json::array()), 0, [this](const Json &event) { sendEvent(event); },
        finishTurn);
  }

  // The newest messages, oldest first, as the real server lists them.
  Json messages(const QString &session) const {
    Json list = Json::array();
    for (const Json &message : m_messages)
      if (text(message["info"]["sessionID"]) == session)
        list.push_back(message);
    // Drops from the front, so with 23 messages in the session the first three go and the last 20
    // stay.
    while (list.size() > 20)
      list.erase(list.begin());
    return list;
  }

  QStringList m_args;
  QHttpServer m_server;
  std::list<Stream> m_streams;
  // Keeping the responders here leaves their requests open without an answer for as long as the
  // server exists.
  std::list<QHttpServerResponder> m_held;
  quint16 m_port = 0;
  bool m_announceAfterHeld = false;
  QList<QString> m_known;
  std::vector<Json> m_messages;
  QString m_sessionId;
  int m_createFailures = 0;
  int m_createsHeld = 0;
  bool m_holdPrompt = false;
  size_t m_turns = 0;
};

// The server it runs, if any; the caller keeps it until the event loop ends.
std::unique_ptr<OpenCodeServer> runOpenCode(const QStringList &args) {
  const qsizetype at = args.indexOf(QStringLiteral("--port"));
  if (args.value(0) != QStringLiteral("serve") || at < 0 || at + 1 >= args.size()) {
    writeOut(stderr, QStringLiteral("fake opencode: expected serve --port N\n"));
    QCoreApplication::exit(2);
    return nullptr;
  }
  const quint16 port = args[at + 1].toUShort();
  // The server itself may run in a descendant that left the group, keeping the port.
  if (scenario.contains("opencode") && scenario["opencode"].value("setsidServer", false) &&
      qEnvironmentVariableIsEmpty("FAKE_RUNNER_SERVER_CHILD")) {
    auto *child = new QProcess(qApp);
    // Starts from the full environment so the child finds the same scenario and record files. The
    // added variable makes it serve instead of starting yet another child, and keeps main from
    // recording a second start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKE_RUNNER_SERVER_CHILD"), QStringLiteral("1"));
    child->setProcessEnvironment(environment);
    // The child's listening line has to come out on this process's own stdout, where the caller is
    // reading.
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->setChildProcessModifier([] { ::setsid(); });
    child->start(QCoreApplication::applicationFilePath(), args);
    child->waitForStarted();
    record({{"event", "grandchild"}, {"grandchild", child->processId()}});
    return nullptr;
  }
  // Nothing listens and nothing is printed, yet the process stays alive: a server that never comes
  // up.
  if (scenario.contains("opencode") && scenario["opencode"].value("silent", false))
    return nullptr;
  auto server = std::make_unique<OpenCodeServer>(args);
  if (!server->listen(port)) {
    writeOut(stderr, QStringLiteral("fake opencode: port %1 is taken\n").arg(port));
    QCoreApplication::exit(3);
  }
  return server;
}

// "--version" and "models": the scenario's member of that name (or its member named after the
// kind) says what is printed on each stream ("out", "err"), the exit code ("exit") or that the
// process never ends ("hang"); without one the fake prints its version, or no models, and exits
// with 0. None for any other call.
std::optional<int> answerProbe(const QStringList &args) {
  const char *name = args.value(0) == QStringLiteral("--version") ? "version"
                     : args.value(0) == QStringLiteral("models")  ? "models"
                                                                  : nullptr;
  if (!name)
    return std::nullopt;
  Json probe = scenario.contains(name) ? scenario[name] : Json::object();
  // One member per kind when the kinds answer differently.
  if (probe.contains(kind.toStdString()))
    probe = Json(probe[kind.toStdString()]);
  const QString fallback =
      std::string(name) == "version" ? QStringLiteral("%1 0.0.0-fake\n").arg(kind) : QString();
  writeOut(stdout, probe.contains("out") ? text(probe["out"]) : fallback);
  writeOut(stderr, text(probe.value("err", Json())));
  // -1 tells main to stay in the event loop with nothing to do, so an "exit" in the scenario has
  // to be 0 or more to be used as a code.
  if (probe.value("hang", false))
    return -1;
  return probe.value("exit", 0);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // The name is cut at its first dot, so a file called codex.sh is still codex.
  kind = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
  scenario = readJsonFile(qEnvironmentVariable("FAKE_RUNNER_SCENARIO"));
  const QStringList args = app.arguments().mid(1);

  Json environment = Json::object();
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  for (const QString &name : system.keys())
    if (name.startsWith(QStringLiteral("OSTREL_")) || name.startsWith(QStringLiteral("ANTHROPIC_")) ||
        name.startsWith(QStringLiteral("OPENCODE_CONFIG")))
      environment[name.toStdString()] = system.value(name).toStdString();
  Json argvJson = Json::array();
  for (const QString &arg : args)
    argvJson.push_back(arg.toStdString());
  if (qEnvironmentVariableIsEmpty("FAKE_RUNNER_SERVER_CHILD"))
    record({{"event", "start"},
            {"argv", argvJson},
            {"cwd", QDir::currentPath().toStdString()},
            {"env", environment},
            {"pgid", static_cast<qint64>(::getpgrp())}});

  // Comes before "startExit" and the runners, so a probe is answered even in a scenario whose real
  // starts fail. Its start has been recorded all the same.
  if (const std::optional<int> probeExit = answerProbe(args)) {
    if (*probeExit >= 0)
      return *probeExit;
    return app.exec();
  }

  resuming = args.contains(QStringLiteral("--resume")) || args.contains(QStringLiteral("resume"));
  // The process ends after its start is recorded but before it reads any input or opens a port.
  if (scenario.contains("startExit"))
    return scenario["startExit"].get<int>();
  if (scenario.value("grandchild", false))
    startGrandchild(false);

  // Declared after the application object and so destroyed before it, which the Qt server inside
  // needs. It stays empty for the other kinds.
  std::unique_ptr<OpenCodeServer> openCodeServer;
  if (kind == QStringLiteral("codex"))
    runCodex(args);
  else if (kind == QStringLiteral("opencode"))
    openCodeServer = runOpenCode(args);
  else
    runClaude(args);
  return app.exec();
}
