/*
 * Runs one agent session against an "opencode serve" child process over HTTP on the loopback
 * address. A start spawns the server, creates or resumes a server session, waits until it answers,
 * then opens the event stream before posting the first prompt. From there events drive the work:
 * parts feed the tail and the stall guard, an idle ends a turn and has its text fetched, and most
 * errors wait for the next idle. A started session reports its result when the process exits,
 * whether that came from a finish, a kill or a crash.
 */
#include "agent/opencode_session.h"

#include "agent/runner/failure_patterns.h"
#include "platform/process_tree.h"
#include "shared/utils/errors.h"
#include "shared/utils/outside_json.h"
#include "shared/utils/run_detached.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>

namespace ostrel {
namespace opencode_runner {

namespace {

// An absent member, a member of another type and a value that is no object all give empty text:
// find() on a non-object gives end().
QString textMember(const Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? fromJsonText(*it) : QString();
}

Json objectMember(const Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : Json::object();
}

QString compact(const Json &value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

QCoro::Task<std::optional<Json>> serveRequest(quint16 port, QByteArray method, QString path,
                                              std::optional<Json> body, QNetworkAccessManager *client,
                                              std::chrono::milliseconds limit) {
  // Without a client of the caller's a private one serves this single request. Declared before
  // `reply`, it is destroyed after it.
  std::unique_ptr<QNetworkAccessManager> own;
  if (!client) {
    own = std::make_unique<QNetworkAccessManager>();
    client = own.get();
  }
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + path));
  request.setRawHeader("Accept", "application/json");
  QByteArray payload;
  if (body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    payload = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
      client->sendCustomRequest(request, method, payload), [](QNetworkReply *r) { r->deleteLater(); });
  bool timedOut = false;
  QTimer limitTimer;
  limitTimer.setSingleShot(true);
  // abort() makes the reply emit finished, which wakes the wait below; `timedOut` tells this from
  // other aborts, such as the one in onServerOutput(). With the reply as context the lambda cannot
  // run once it is destroyed.
  QObject::connect(&limitTimer, &QTimer::timeout, reply.get(), [&] {
    timedOut = true;
    reply->abort();
  });
  limitTimer.start(limit);
  // A reply that has already finished will not emit the signal again, and waiting for it would
  // never end.
  if (!reply->isFinished())
    co_await qCoro(reply.get(), &QNetworkReply::finished);
  limitTimer.stop();
  if (timedOut)
    throw OstrelError(QStringLiteral("opencode не ответил за %1с (").arg(limit.count() / 1000) +
                      QString::fromLatin1(method) + QLatin1Char(' ') + path +
                      QStringLiteral(") — serve жив, но молчит"));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid())
    throw OstrelError(QStringLiteral("opencode serve недоступен (") + QString::fromLatin1(method) +
                      QLatin1Char(' ') + path + QStringLiteral("): ") + reply->errorString());
  const QByteArray answer = reply->readAll();
  // postPrompt() knows a refusal by the leading "HTTP " of this message, so the two must be
  // changed together. Any status from 300 up counts as a failure.
  if (status.toInt() >= 300)
    throw OstrelError(QStringLiteral("HTTP %1: ").arg(status.toInt()) + QString::fromUtf8(answer).left(200));
  if (answer.isEmpty())
    co_return std::nullopt;
  std::optional<Json> value = parseOutsideJson(answer);
  if (!value)
    throw OstrelError(QStringLiteral("opencode ответил не JSON на ") + QString::fromLatin1(method) +
                      QLatin1Char(' ') + path);
  co_return value;
}

bool progressEvent(const Json &event) {
  const QString type = textMember(event, "type");
  return type == QStringLiteral("message.part.updated") || type == QStringLiteral("message.updated") ||
         type == QStringLiteral("session.idle") || type == QStringLiteral("session.error");
}

// A "permission" of "edit" with "patterns" ["a", "b"] gives the detail "(edit a, b)". "pattern" is
// read only when "patterns" is absent, and either may be an array or a single text; with no detail
// the parentheses are left out.
QString permissionAskReason(const Json &properties) {
  QStringList pieces;
  const QString permission = textMember(properties, "permission");
  if (!permission.isEmpty())
    pieces.append(permission);
  auto patterns = properties.find("patterns");
  if (patterns == properties.end())
    patterns = properties.find("pattern");
  if (patterns != properties.end()) {
    if (patterns->is_array() && !patterns->empty()) {
      QStringList list;
      for (const Json &pattern : *patterns)
        list.append(pattern.is_string() ? fromJsonText(pattern) : compact(pattern));
      pieces.append(list.join(QStringLiteral(", ")));
    } else if (patterns->is_string() && !patterns->empty()) {
      pieces.append(fromJsonText(*patterns));
    }
  }
  const QString detail = pieces.join(QLatin1Char(' '));
  return QStringLiteral("Прогон запросил разрешение opencode") +
         (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')) +
         QStringLiteral(
             " — headless-прогону некому ответить, инструмент висел бы вечно (молчание до сторожа). "
             "Разрешите доступ в конфиге опенкода и переспросите в треде.");
}

std::optional<QString> opencodeTailLine(const Json &properties) {
  const Json part = objectMember(properties, "part");
  const QString type = textMember(part, "type");
  if (type == QStringLiteral("text"))
    return clippedLine(textMember(part, "text"));
  if (type == QStringLiteral("tool"))
    return (QStringLiteral("🔧 ") + textMember(part, "tool")).trimmed();
  return std::nullopt;
}

// With a provider the whole name is the model id, slashes included. Without one the first slash
// divides it: "a/b/c" gives provider "a" and model "b/c". An empty result leaves "model" out of
// the prompt.
std::optional<Json> modelInfo(const std::optional<QString> &model, const std::optional<QString> &providerId) {
  if (!model)
    return std::nullopt;
  if (providerId)
    return Json{{"providerID", toJsonText(*providerId)}, {"modelID", toJsonText(*model)}};
  const qsizetype slash = model->indexOf(QLatin1Char('/'));
  // The server refuses a model id without its provider: the server's own default is used.
  if (slash < 0)
    return std::nullopt;
  return Json{{"providerID", toJsonText(model->left(slash))}, {"modelID", toJsonText(model->mid(slash + 1))}};
}

// Goes back from the last message to the nearest assistant message with text, so one that holds
// only tool parts is passed over. Its text parts are joined by line breaks: "x", "" and "y" give
// two lines.
std::optional<QString> newestAnswer(const Json &messages) {
  if (!messages.is_array())
    return std::nullopt;
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (!message->is_object())
      continue;
    const auto info = message->find("info");
    if (info == message->end() || !info->is_object() ||
        textMember(*info, "role") != QStringLiteral("assistant"))
      continue;
    QStringList texts;
    if (const auto parts = message->find("parts"); parts != message->end() && parts->is_array())
      for (const Json &part : *parts)
        if (part.is_object() && textMember(part, "type") == QStringLiteral("text")) {
          const QString text = textMember(part, "text");
          if (!text.isEmpty())
            texts.append(text);
        }
    const QString answer = texts.join(QLatin1Char('\n')).trimmed();
    if (!answer.isEmpty())
      return answer;
  }
  return std::nullopt;
}

// The error's name settles it; otherwise the whole dump is searched, so matching words in any
// member count as an overflow.
bool overflowError(const Json &properties) {
  const Json error = properties.value("error", Json::object());
  if (error.is_object() && textMember(error, "name") == QStringLiteral("ContextOverflowError"))
    return true;
  const QString text =
      QString::fromStdString(properties.dump(-1, ' ', false, Json::error_handler_t::replace));
  return contextWindowRe().match(text).hasMatch();
}

bool summaryMessage(const Json &info) {
  const auto summary = info.find("summary");
  return textMember(info, "role") == QStringLiteral("assistant") &&
         ((summary != info.end() && summary->is_boolean() && summary->get<bool>()) ||
          textMember(info, "mode") == QStringLiteral("compaction") ||
          textMember(info, "agent") == QStringLiteral("compaction"));
}

bool answerPart(const Json &part) {
  const QString type = textMember(part, "type");
  return type == QStringLiteral("tool") ||
         (type == QStringLiteral("text") && !textMember(part, "text").trimmed().isEmpty());
}

} // namespace opencode_runner

namespace {

// Port 0 lets the system choose. The probe closes on return, which frees the port for the server
// started next to bind.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0))
    throw OstrelError(QStringLiteral("Нет свободного порта на 127.0.0.1: ") + probe.errorString());
  return probe.serverPort();
}

QString textOf(const Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? fromJsonText(*it) : QString();
}

} // namespace

OpenCodeSession::OpenCodeSession(std::shared_ptr<const AgentRunner> runner, RunTail::OnTail onTail,
                                 RunnerTimings timings)
    : m_runner(std::move(runner)), m_timings(timings),
      m_tail(std::move(onTail), &opencode_runner::opencodeTailLine),
      m_stallGuard([this](const QString &reason) { killFor(stallKillReason(reason)); }, timings.stall) {
  // Of the server's output only its "listening" line matters; the rest is read and dropped so
  // that a full pipe never stalls the server.
  m_process.setStandardErrorFile(QProcess::nullDevice());
  connect(&m_process, &QProcess::readyReadStandardOutput, this, &OpenCodeSession::onServerOutput);
  connect(&m_process, &QProcess::finished, this, [this](int code) { onExit(code); });
}

OpenCodeSession::~OpenCodeSession() {
  // The process's own destructor reports its exit: nothing of this session may hear it.
  m_process.disconnect(this);
  if (m_process.state() != QProcess::NotRunning) {
    closeEventStream();
    runDetached(AgentRunner::killTree(m_process), QStringLiteral("opencode: kill on close"));
  }
}

QCoro::Task<std::unique_ptr<OpenCodeSession>>
OpenCodeSession::start(std::shared_ptr<const AgentRunner> runner, QString prompt, QString workingDirectory,
                       RunTail::OnTail onTail, std::optional<QString> resumeId, RunnerTimings timings,
                       std::function<void(RunnerSession &)> onCreated) {
  if (resumeId)
    AgentRunner::checkResumeId(*resumeId);
  std::unique_ptr<OpenCodeSession> session(new OpenCodeSession(runner, std::move(onTail), timings));
  // The caller gets the session before the first wait, so that it can kill one whose start is
  // still in progress.
  if (onCreated)
    onCreated(*session);
  session->m_port = freePort();
  QMap<QString, QString> environment{{QStringLiteral("OPENCODE_CONFIG"), runner->mcpConfigPath()}};
  // A repository's own opencode.json is merged over OPENCODE_CONFIG; the same content given
  // inline is merged last, so that the bot's provider and MCP server win.
  QFile config(runner->mcpConfigPath());
  if (config.open(QIODevice::ReadOnly))
    environment.insert(QStringLiteral("OPENCODE_CONFIG_CONTENT"), QString::fromUtf8(config.readAll()));
  const QStringList argv{runner->executable(), QStringLiteral("serve"), QStringLiteral("--port"),
                         QString::number(session->m_port)};
  AgentRunner::prepareTool(session->m_process, argv, workingDirectory, environment);
  co_await AgentRunner::startTool(session->m_process);
  session->m_group.remember(session->m_process);
  try {
    const QDeadlineTimer deadline(timings.serveConnect);
    co_await session->connectServer(resumeId, deadline);
  } catch (const OstrelError &) {
    runDetached(AgentRunner::killTree(session->m_process),
                QStringLiteral("opencode: kill after a failed start"));
    throw;
  }
  session->send(prompt);
  co_return session;
}

// First a POST creates the session, in up to 42 attempts, then a GET of the status confirms
// readiness, in up to 62; one deadline covers both loops. After a failed attempt the checks run in
// a fixed order: a dead server is reported with its exit code, then the expired deadline, and only
// a used-up count passes on the request's own error. A resumed session skips the POST.
QCoro::Task<> OpenCodeSession::connectServer(std::optional<QString> resumeId, QDeadlineTimer deadline) {
  const QString notUp = QStringLiteral("opencode serve не поднялся за %1с — порт %2 не отвечает")
                            .arg(m_timings.serveConnect.count() / 1000)
                            .arg(m_port);
  // Cuts a probe to the time left: with 300 ms remaining and a probe limit of 2 s the request gets
  // 300 ms. The floor of 1 ms keeps the limit positive after expiry.
  const auto limit = [&] {
    const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
    return std::min(m_timings.probe, std::max(remaining, std::chrono::milliseconds(1)));
  };
  m_connecting = true;
  const auto connected = qScopeGuard([this] { m_connecting = false; });
  if (resumeId) {
    m_serverSessionId = *resumeId;
  } else {
    for (int attempt = 1;; ++attempt) {
      if (m_exitCode)
        throw OstrelError(QStringLiteral("opencode serve упал на старте (код %1)").arg(*m_exitCode));
      // Read before the request, so that pauseBeforeRetry() can see whether the "listening" line
      // came while it ran.
      const bool wasListening = m_listening;
      try {
        // Named locals: GCC 12 may destroy a temporary of an awaited call twice.
        const QByteArray method("POST");
        const QString path = QStringLiteral("/session");
        const std::optional<Json> body = Json::object();
        const std::optional<Json> answer = co_await request(method, path, body, limit());
        const QString id = answer && answer->is_object() ? textOf(*answer, "id") : QString();
        // A bad id counts as a failed attempt: the throw lands in the catch below and the POST is
        // repeated.
        if (!AgentRunner::isResumeId(id))
          throw OstrelError(QStringLiteral("opencode serve дал негодный id сессии: ") + id);
        m_serverSessionId = id;
        break;
      } catch (const OstrelError &) {
        if (m_exitCode)
          throw OstrelError(QStringLiteral("opencode serve упал на старте (код %1)").arg(*m_exitCode));
        if (deadline.hasExpired())
          throw OstrelError(notUp);
        if (attempt >= 42)
          throw;
      }
      co_await pauseBeforeRetry(m_timings.createPause, wasListening);
    }
  }
  for (int attempt = 1;; ++attempt) {
    const bool wasListening = m_listening;
    try {
      const QByteArray method("GET");
      const QString path = QStringLiteral("/session/status");
      co_await request(method, path, std::nullopt, limit());
      break;
    } catch (const OstrelError &) {
      if (m_exitCode)
        throw OstrelError(QStringLiteral("opencode serve упал на старте (код %1)").arg(*m_exitCode));
      if (deadline.hasExpired())
        throw OstrelError(notUp);
      if (attempt >= 62)
        throw;
    }
    co_await pauseBeforeRetry(m_timings.readyPause, wasListening);
  }
  m_stallGuard.start();
  subscribeEvents();
}

QCoro::Task<> OpenCodeSession::pauseBeforeRetry(std::chrono::milliseconds pause, bool wasListening) {
  if (m_listening && !wasListening)
    co_return; // the attempt was given up for the "listening" line: retry at once
  if (m_listening) {
    co_await QCoro::sleepFor(pause);
    co_return;
  }
  // Short steps, so that the line or the server's end cuts the pause short.
  const QDeadlineTimer until(pause);
  while (!m_listening && !m_exitCode && !until.hasExpired()) {
    // At least 1 ms, at most kListenPoll, and shorter near the end, so that the pause is not
    // overrun by a whole step.
    const auto step = std::clamp(std::chrono::milliseconds(until.remainingTime()),
                                 std::chrono::milliseconds(1), kListenPoll);
    co_await QCoro::sleepFor(step);
  }
}

void OpenCodeSession::onServerOutput() {
  const QByteArray output = m_process.readAllStandardOutput();
  if (m_listening)
    return;
  // The phrase may arrive split over two reads, such as "listen" and "ing on http"; the kept tail
  // joins them while its size stays bounded.
  m_outputTail = (m_outputTail + output).right(kOutputTailBytes);
  if (!m_outputTail.contains("listening on http"))
    return;
  m_listening = true;
  m_outputTail.clear();
  // A request that reached the server before this line is never answered: give it up now
  // instead of at its time limit. Only start probes run while connecting.
  if (m_connecting)
    for (QNetworkReply *probe : m_client.findChildren<QNetworkReply *>())
      if (probe->isRunning())
        probe->abort();
}

QCoro::Task<std::optional<Json>> OpenCodeSession::request(QByteArray method, QString path,
                                                          std::optional<Json> body,
                                                          std::chrono::milliseconds limit) {
  return opencode_runner::serveRequest(m_port, std::move(method), std::move(path), std::move(body), &m_client,
                                       limit);
}

void OpenCodeSession::subscribeEvents() {
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/event").arg(m_port)));
  request.setRawHeader("Accept", "text/event-stream");
  // An event stream may stay silent for long; 0 switches the transfer timeout off.
  request.setTransferTimeout(0);
  m_events = m_client.get(request);
  connect(m_events, &QNetworkReply::readyRead, this, &OpenCodeSession::onEventData);
  connect(m_events, &QNetworkReply::finished, m_events, &QObject::deleteLater);
}

void OpenCodeSession::closeEventStream() {
  if (!m_events)
    return;
  // Disconnected before the abort, which would otherwise call back into this session. The
  // deleteLater connection has the reply itself as receiver and stays.
  m_events->disconnect(this);
  if (m_events->isRunning())
    m_events->abort();
}

void OpenCodeSession::onEventData() {
  if (!m_events)
    return;
  // A read may end anywhere, even inside a character, so the decoder and the buffer carry the rest
  // over to the next one. If the buffer holds a whole "data: " line, its line break and then "da",
  // one event is handled and "da" remains.
  m_eventBuffer += m_eventDecoder.decode(m_events->readAll());
  qsizetype start = 0;
  for (qsizetype end = m_eventBuffer.indexOf(QLatin1Char('\n')); end >= 0;
       start = end + 1, end = m_eventBuffer.indexOf(QLatin1Char('\n'), start)) {
    // `line` is a view into m_eventBuffer, which therefore must not change before the loop ends;
    // the used part is removed once afterwards.
    const QStringView line = QStringView(m_eventBuffer).mid(start, end - start).trimmed();
    if (!line.startsWith(QStringLiteral("data: ")))
      continue;
    const QByteArray data = line.mid(6).toUtf8();
    const Json event = parseOutsideJson(data).value_or(nullptr);
    if (event.is_object())
      onEvent(event);
    if (m_closed)
      break;
  }
  m_eventBuffer.remove(0, start);
}

void OpenCodeSession::onEvent(const Json &event) {
  if (m_closed)
    return;
  const QString type = textOf(event, "type");
  const auto found = event.find("properties");
  const Json properties = found != event.end() && found->is_object() ? *found : Json::object();
  // Stands before the session filter, so that a permission request from any session on this server
  // ends the run.
  if (type == QStringLiteral("permission.asked")) {
    killFor(opencode_runner::permissionAskReason(properties));
    return;
  }
  // Events of another session, or naming none, must neither reset the stall guard nor change this
  // turn's state.
  if (textOf(properties, "sessionID") != m_serverSessionId)
    return;
  if (opencode_runner::progressEvent(event))
    m_stallGuard.touch();
  else if (netWaitMarker()
               .match(QString::fromStdString(event.dump(-1, ' ', false, Json::error_handler_t::replace)))
               .hasMatch())
    m_stallGuard.networkWait();

  if (type == QStringLiteral("message.updated")) {
    // The user's own messages come back as parts too; they are not the assistant's work.
    const auto info = properties.find("info");
    if (info != properties.end() && info->is_object() && textOf(*info, "role") == QStringLiteral("user"))
      m_userMessages.insert(textOf(*info, "id"));
    else if (info != properties.end() && info->is_object() && opencode_runner::summaryMessage(*info))
      m_summaryMessages.insert(textOf(*info, "id"));
  } else if (type == QStringLiteral("message.part.updated")) {
    const Json part = properties.value("part", Json::object());
    if (!part.is_object() || m_userMessages.contains(textOf(part, "messageID")))
      return;
    m_sawActivity = true;
    // Work after an error means the server got over it, so the error no longer ends the run at the
    // next idle.
    m_pendingError.reset();
    // Output of a compaction, and blank text, leave the count as it is. Otherwise a cycle of
    // overflow, compaction and overflow would start from 0 each round and never reach the limit.
    if (!m_summaryMessages.contains(textOf(part, "messageID")) && opencode_runner::answerPart(part))
      m_overflows = 0;
    // A tool part is updated at each of its states: one line per call.
    if (textOf(part, "type") == QStringLiteral("tool")) {
      const QString partId = textOf(part, "id");
      if (m_toolParts.contains(partId))
        return;
      m_toolParts.insert(partId);
    }
    m_tail.addEvent(properties);
  } else if (type == QStringLiteral("session.status")) {
    if (textOf(properties.value("status", Json::object()), "type") != QStringLiteral("idle"))
      m_pendingError.reset();
  } else if (type == QStringLiteral("session.idle")) {
    if (m_pendingError) {
      killFor(*m_pendingError);
      return;
    }
    // An idle before the first assistant part is not the end of a turn.
    if (!m_sawActivity)
      return;
    // Cleared before the signal, as finish() reads it to decide whether there is still an idle to
    // wait for.
    m_promptOutstanding = false;
    emit idled();
    runDetached(fetchTurnText(), QStringLiteral("opencode: answer fetch"));
  } else if (type == QStringLiteral("session.error")) {
    const QString text =
        QString::fromStdString(properties.dump(-1, ' ', false, Json::error_handler_t::replace));
    const QString error = QStringLiteral("Прогон opencode упал с ошибкой: ") + text.left(400);
    // OpenCode compacts and resends after an overflow, and again after the next: one that never
    // clears would bill request after request without end.
    if (opencode_runner::overflowError(properties) && ++m_overflows >= kOverflowsWithoutAnswer) {
      killFor(error);
      return;
    }
    // Held back, not acted on: later work or a status other than idle clears it, and the next idle
    // turns it into the kill reason.
    m_pendingError = error;
  }
}

// The idle event serves only as a signal, so the newest messages are read here. Without an answer
// among them m_lastText keeps that of an earlier turn, and the turn is still reported as done.
// When finish() is waiting, the server is stopped only now, after the text is in.
QCoro::Task<> OpenCodeSession::fetchTurnText() {
  const QPointer<OpenCodeSession> self(this);
  std::optional<Json> messages;
  try {
    const QString path =
        QStringLiteral("/session/") + m_serverSessionId + QStringLiteral("/message?limit=20");
    const QByteArray method("GET");
    messages = co_await request(method, path, std::nullopt, m_timings.request);
  } catch (const OstrelError &) {
    co_return;
  }
  if (!self || m_closed || !messages || !messages->is_array())
    co_return;
  // The list holds the newest messages oldest first: the newest answer is this turn's.
  if (const std::optional<QString> answer = opencode_runner::newestAnswer(*messages))
    m_lastText = *answer;
  emitEvent(RunnerTurnDoneEvent{});
  if (m_finishing)
    runDetached(stopAfterLastTurn(), QStringLiteral("opencode: stop after the last turn"));
}

QCoro::Task<> OpenCodeSession::stopAfterLastTurn() {
  // Tells onExit() that this exit is wanted, so neither the exit code nor a kill reason becomes an
  // error.
  m_finishing = true;
  // The session ends at the exit, so that nobody destroys a process still running.
  co_await killServe(true);
}

void OpenCodeSession::send(const QString &text) {
  if (m_closed)
    return;
  m_promptOutstanding = true;
  runDetached(postPrompt(text), QStringLiteral("opencode: prompt"));
  m_stallGuard.touch();
}

// The reply is not used beyond its failure; the turn itself is followed through events. A timeout
// or a lost connection does not end the run here, as it does not prove that the server refused the
// prompt.
QCoro::Task<> OpenCodeSession::postPrompt(QString text) {
  const QPointer<OpenCodeSession> self(this);
  Json prompt = Json::object();
  const std::optional<QString> providerId =
      m_runner->provider() ? std::optional(m_runner->provider()->id) : std::nullopt;
  if (const std::optional<Json> model = opencode_runner::modelInfo(m_runner->model(), providerId))
    prompt["model"] = *model;
  prompt["parts"] = Json::array({Json{{"type", "text"}, {"text", toJsonText(text)}}});
  const QString path = QStringLiteral("/session/") + m_serverSessionId + QStringLiteral("/prompt_async");
  try {
    const QByteArray method("POST");
    const std::optional<Json> body = std::move(prompt);
    co_await request(method, path, body, m_timings.request);
  } catch (const OstrelError &error) {
    // A prompt the server refused never starts a turn: the run would only wait for its guard.
    if (self && error.message().startsWith(QStringLiteral("HTTP ")))
      self->killFor(QStringLiteral("opencode отклонил сообщение: ") + error.message());
  }
}

// With a prompt outstanding it only marks the end as wanted and waits for the idle;
// fetchTurnText() then stops the server. If no idle comes within finishIdle, the server is killed.
// Afterwards it waits for the session to settle, unless the session was destroyed meanwhile.
QCoro::Task<> OpenCodeSession::finish() {
  const QPointer<OpenCodeSession> self(this);
  if (!m_closed && !m_promptOutstanding) {
    // Every turn is answered: the server sends no further idle, nothing is left to wait for.
    co_await stopAfterLastTurn();
  } else if (!m_closed) {
    m_finishing = true;
    const auto idle = co_await qCoro(this, &OpenCodeSession::idled, m_timings.finishIdle);
    if (!self)
      co_return;
    if (!idle.has_value())
      kill();
  }
  if (self)
    co_await self->untilSettled();
}

void OpenCodeSession::kill() {
  if (!m_closed)
    runDetached(killServe(false), QStringLiteral("opencode: kill"));
}

QCoro::Task<> OpenCodeSession::killTree() {
  if (!m_closed)
    co_await killServe(true);
}

// The first reason wins, so that a later one, perhaps caused by the kill itself, cannot hide it.
// onExit() reports it.
void OpenCodeSession::killFor(const QString &reason) {
  if (!m_killReason)
    m_killReason = reason;
  kill();
}

// Another process may have taken the port since, so the listener is killed only if it belonged to
// the server's tree. Nothing of the session is used here, as it may be gone by now.
QCoro::Task<> OpenCodeSession::killLeftoverListener(quint16 port, QList<qint64> tree) {
  const std::optional<qint64> listener = co_await listenerPid(port);
  if (listener && tree.contains(*listener))
    co_await ProcessTree::killOne(*listener);
}

QCoro::Task<> OpenCodeSession::killServe(bool hard) {
  const QPointer<OpenCodeSession> self(this);
  // Copied before the first wait: later the process has no pid and the session may be destroyed.
  const quint16 port = m_port;
  const qint64 pid = m_process.processId();
  // The tree as it is before the kill: a listener left behind may only be one of these.
  QList<qint64> tree = ProcessTree::descendants(pid);
  if (pid > 0)
    tree.prepend(pid);
  // The stream goes while its server still answers: once the server is gone the stream fails
  // by itself, and an abort then would report that failure a second time.
  closeEventStream();
  if (hard)
    co_await AgentRunner::killTreeHard(m_process, m_timings.hardKillWait);
  else
    co_await AgentRunner::killTree(m_process);
  co_await killLeftoverListener(port, tree);
}

// With no session id yet the exit falls into the start: only the code is kept, and connectServer()
// turns it into its error. Otherwise the session closes, without an error when it was finishing;
// else the kill reason goes before a nonzero code, and a plain exit with 0 is no error.
void OpenCodeSession::onExit(int code) {
  m_exitCode = code;
  m_group.killRest();
  if (m_closed || m_serverSessionId.isEmpty())
    return;
  std::optional<QString> error;
  if (!m_finishing) {
    if (m_killReason)
      error = m_killReason;
    else if (code != 0)
      error = QStringLiteral("Агент завершился с кодом %1").arg(code);
  }
  closeSession(error);
}

// m_closed is set first, so that a send() or kill() made in answer to the done event does nothing.
// The last text and the session id go out even with an error.
void OpenCodeSession::closeSession(const std::optional<QString> &error) {
  m_closed = true;
  m_stallGuard.stop();
  if (m_events)
    m_events->disconnect(this);
  emitDone(RunnerDoneEvent{RunnerResult{m_lastText, m_serverSessionId}, error});
  closeEvents();
}

} // namespace ostrel
