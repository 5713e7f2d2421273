/*
 * Holds a conversation as a chain of one-shot processes, one for each message. Messages wait in a
 * queue; the pump starts the next one when no turn is running, the turn's coroutine launches the
 * process and writes the prompt, and the exit handler judges the outcome and pumps again. What a
 * single process said lives in its turn object, while the thread id, the last answer and the
 * server access stay with the session so that the next process can continue. The final event is
 * sent once, and a kill sends it without waiting for the exit handler.
 */
#include "agent/codex_session.h"

#include "agent/runner/failure_patterns.h"
#include "platform/process_tree.h"
#include "shared/utils/errors.h"
#include "shared/utils/run_detached.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

namespace ostrel {
namespace codex_runner {

namespace {

// Makes a TOML basic string, since codex reads the value after "-c" as TOML: `a"b\c` becomes
// `"a\"b\\c"`.
QString tomlString(const QString &value) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : value) {
    switch (c.unicode()) {
    case '"':
      quoted += QStringLiteral("\\\"");
      break;
    case '\\':
      quoted += QStringLiteral("\\\\");
      break;
    case '\n':
      quoted += QStringLiteral("\\n");
      break;
    case '\r':
      quoted += QStringLiteral("\\r");
      break;
    case '\t':
      quoted += QStringLiteral("\\t");
      break;
    default:
      if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
      else
        quoted += c;
    }
  }
  return quoted + QLatin1Char('"');
}

// A missing member and one that is not a string both read as empty, so callers need a single
// isEmpty() test.
QString textMember(const Json &object, const char *name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? fromJsonText(*it) : QString();
}

} // namespace

// The key is not quoted, so it must already be a valid dotted TOML key; the provider's part of it
// comes from providerKey().
QString configPair(const QString &key, const QString &value) {
  return key + QLatin1Char('=') + tomlString(value);
}

// Keeps the characters that a bare TOML key may hold. "my.llm 1" becomes "myllm1"; the dot would
// otherwise split the key into nested tables. The result may be empty, which args() turns into an
// error.
QString providerKey(const QString &id) {
  QString key;
  for (const QChar c : id)
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-'))
      key += c;
  return key;
}

// The prompt is not among the arguments, as it goes to the process's input. Throws OstrelError for
// a provider whose id leaves no key, and runTurn() ends the session with that message.
QStringList args(const std::optional<CodexMcpAccess> &mcp, const std::optional<QString> &model,
                 const std::optional<ModelProvider> &provider, const std::optional<QString> &threadId) {
  QStringList list{QStringLiteral("exec"), QStringLiteral("--json"), QStringLiteral("--skip-git-repo-check"),
                   QStringLiteral("--dangerously-bypass-approvals-and-sandbox")};
  const auto pair = [&list](const QString &key, const QString &value) {
    list << QStringLiteral("-c") << configPair(key, value);
  };
  if (mcp) {
    pair(QStringLiteral("mcp_servers.ostrel.url"), mcp->url);
    // Names the variable instead of giving the token, which keeps the token out of the process
    // list. The name must match the one that runTurn() puts in the environment, and the same holds
    // for the provider's key below.
    pair(QStringLiteral("mcp_servers.ostrel.bearer_token_env_var"), QStringLiteral("OSTREL_MCP_TOKEN"));
    pair(QStringLiteral("mcp_servers.ostrel.default_tools_approval_mode"), QStringLiteral("approve"));
    // A TOML boolean: codex then ends the turn when the bot's server is not up by its start-up
    // wait, instead of answering without the bot's tools.
    list << QStringLiteral("-c") << QStringLiteral("mcp_servers.ostrel.required=true");
  }
  if (provider) {
    const QString id = providerKey(provider->id);
    if (id.isEmpty())
      throw OstrelError(QStringLiteral("Провайдер «") + provider->name +
                        QStringLiteral("»: в его id нет ни букв, ни цифр — codex не примет такой ключ"));
    // The cleaned key serves both as the chosen provider and as the name of its table, so the two
    // must come from the same value: "my.llm" gives model_provider="myllm" and
    // model_providers.myllm.base_url.
    const QString prefix = QStringLiteral("model_providers.") + id;
    pair(QStringLiteral("model_provider"), id);
    pair(prefix + QStringLiteral(".name"), provider->name);
    pair(prefix + QStringLiteral(".base_url"), provider->normalizedBaseURL());
    pair(prefix + QStringLiteral(".env_key"), QStringLiteral("OSTREL_PROVIDER_KEY"));
    pair(prefix + QStringLiteral(".wire_api"), QStringLiteral("responses"));
  }
  if (model)
    list << QStringLiteral("--model") << *model;
  // Stays last, because "resume" is a subcommand of exec and the options before it belong to exec.
  if (threadId)
    list << QStringLiteral("resume") << *threadId;
  return list;
}

// Parsing does not throw here: bad JSON gives a discarded value, which is no object and so ends as
// none.
std::optional<CodexMcpAccess> parseCodexMcp(const QByteArray &text) {
  const Json root = Json::parse(text.cbegin(), text.cend(), nullptr, false);
  if (!root.is_object())
    return std::nullopt;
  const auto servers = root.find("mcpServers");
  if (servers == root.end() || !servers->is_object())
    return std::nullopt;
  const auto server = servers->find("ostrel");
  if (server == servers->end() || !server->is_object())
    return std::nullopt;
  CodexMcpAccess access;
  access.url = textMember(*server, "url");
  if (const auto headers = server->find("headers"); headers != server->end() && headers->is_object()) {
    access.token = textMember(*headers, "Authorization");
    // The scheme is cut off, since codex adds it to a bearer token itself: "Bearer abc" gives
    // "abc". A header without that start is taken whole.
    if (access.token.startsWith(QStringLiteral("Bearer ")))
      access.token = access.token.mid(7);
  }
  // An address without a token, or the reverse, counts as no access, and args() then leaves the
  // server's settings out.
  if (access.url.isEmpty() || access.token.isEmpty())
    return std::nullopt;
  return access;
}

// The last agent message with text wins: "Looking" followed by "Done" gives "Done", and a blank
// one after that changes nothing. An empty return means that the turn gave no answer.
QString codexTurnText(const QList<Json> &objects) {
  QString answer;
  for (const Json &object : objects) {
    if (object.value("type", Json()) != "item.completed")
      continue;
    const auto item = object.find("item");
    if (item == object.end() || !item->is_object() || item->value("type", Json()) != "agent_message")
      continue;
    const QString text = textMember(*item, "text").trimmed();
    if (!text.isEmpty())
      answer = text;
  }
  return answer;
}

// Started items pass as well as completed ones, so a long command is shown while it still runs.
std::optional<QString> codexTailLine(const Json &object) {
  const Json type = object.value("type", Json());
  if (type != "item.started" && type != "item.completed")
    return std::nullopt;
  const auto item = object.find("item");
  if (item == object.end() || !item->is_object())
    return std::nullopt;
  const QString itemType = textMember(*item, "type");
  if (itemType == QStringLiteral("agent_message"))
    return clippedLine(textMember(*item, "text"));
  // A warning item ("error") is no tool call.
  if (itemType == QStringLiteral("reasoning") || itemType == QStringLiteral("error"))
    return std::nullopt;
  if (itemType == QStringLiteral("command_execution")) {
    const QString command = textMember(*item, "command").trimmed();
    return QStringLiteral("🔧 ") + (command.size() > 80 ? command.left(80) + QStringLiteral("…") : command);
  }
  // Server "ostrel" and tool "list" give "🔧 ostrel/list"; if one is missing, the other stands
  // alone.
  if (itemType == QStringLiteral("mcp_tool_call")) {
    QStringList names;
    for (const char *member : {"server", "tool"})
      if (const auto it = item->find(member); it != item->end() && it->is_string())
        names.append(fromJsonText(*it));
    return QStringLiteral("🔧 ") + (names.isEmpty() ? QStringLiteral("mcp") : names.join(QLatin1Char('/')));
  }
  // An item of any other type is shown by its type name, so a kind not handled above still leaves
  // a trace.
  return QStringLiteral("🔧 ") + (itemType.isEmpty() ? QStringLiteral("?") : itemType);
}

} // namespace codex_runner

namespace {

// The text of a "turn.failed" or "error" line: its "error", else its "message".
QString failureText(const Json &object) {
  // Either member may be a string or an object: {"error":{"message":"quota"}} gives "quota", and
  // an object without such a message is shown as its JSON.
  const auto error = object.find("error");
  const Json value = error != object.end() ? *error : object.value("message", Json());
  if (value.is_object()) {
    const auto message = value.find("message");
    if (message != value.end() && message->is_string())
      return fromJsonText(*message);
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (value.is_string())
    return fromJsonText(value);
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

// One "exec" process and what its output said.
struct CodexSession::Turn {
  explicit Turn(StallGuard::OnStall onStall, StallLimits limits) : stallGuard(std::move(onStall), limits) {}

  QProcess process;
  ProcessGroup group;
  StallGuard stallGuard;
  StreamDecoder stdoutDecoder;
  StreamDecoder stderrDecoder;
  LineReader outputBuffer;
  // Kept until the exit, where codexTurnText() picks the answer out of them.
  QList<Json> objects;
  // Once set, a non-zero exit code alone no longer makes the turn an error.
  bool completed = false;
  std::optional<QString> failed;      // "turn.failed": the turn's error
  std::optional<QString> errorDetail; // the first "error" line: only a detail, the tool may retry
  QString errorTail;
  // Set by whichever kill comes first, and ranks above the errors that the tool reported.
  std::optional<QString> killReason;
  bool balanceSeen = false;
};

CodexSession::CodexSession(std::shared_ptr<const AgentRunner> runner, QString workingDirectory,
                           RunTail::OnTail onTail, std::optional<QString> resumeId, RunnerTimings timings)
    : m_runner(std::move(runner)), m_workingDirectory(std::move(workingDirectory)),
      m_resumeId(std::move(resumeId)), m_timings(timings),
      m_tail(std::move(onTail), &codex_runner::codexTailLine) {}

CodexSession::~CodexSession() {
  // The process's own destructor reports its exit: nothing of this session may hear it.
  if (m_turn)
    m_turn->process.disconnect(this);
  if (m_turn && m_turn->process.state() != QProcess::NotRunning)
    runDetached(AgentRunner::killTree(m_turn->process), QStringLiteral("codex: kill on close"));
}

// A bad resume id throws here, but the turn runs detached, so a process that cannot start is
// reported through the done event and not to this caller.
QCoro::Task<std::unique_ptr<CodexSession>>
CodexSession::start(std::shared_ptr<const AgentRunner> runner, QString prompt, QString workingDirectory,
                    RunTail::OnTail onTail, std::optional<QString> resumeId, RunnerTimings timings) {
  if (resumeId)
    AgentRunner::checkResumeId(*resumeId);
  std::unique_ptr<CodexSession> session(
      new CodexSession(runner, std::move(workingDirectory), std::move(onTail), std::move(resumeId), timings));
  QFile config(runner->mcpConfigPath());
  // Read once and used for all turns. A file that cannot be opened leaves the access empty, and
  // the turns run without the server.
  if (config.open(QIODevice::ReadOnly))
    session->m_mcpAccess = codex_runner::parseCodexMcp(config.readAll());
  session->m_queue.append(prompt);
  session->pump();
  co_return session;
}

// Called after each change that may allow a next step: a new message, the wish to finish, a turn's
// end. The queue is looked at before m_finishing, so messages already accepted still run after
// finish().
void CodexSession::pump() {
  if (m_killed || m_inTurn)
    return;
  if (!m_queue.isEmpty()) {
    // Must be set before the call: the coroutine runs at once up to its first wait and may fail
    // before that, clearing the flag itself. Set afterwards, the flag would stay true with no turn
    // running.
    m_inTurn = true;
    runDetached(runTurn(m_queue.takeFirst()), QStringLiteral("codex: turn"));
  } else if (m_finishing) {
    finalize(std::nullopt);
  }
}

QCoro::Task<> CodexSession::runTurn(QString prompt) {
  // The stall callback reads m_turn, which is already filled when the guard is started at the end
  // of this coroutine.
  auto turn = std::make_unique<Turn>(
      [this](const QString &reason) {
        if (!m_turn->killReason)
          m_turn->killReason = stallKillReason(reason);
        runDetached(AgentRunner::killTree(m_turn->process), QStringLiteral("codex: stall kill"));
      },
      m_timings.stall);
  Turn &current = *turn;
  QMap<QString, QString> environment;
  if (m_mcpAccess)
    environment.insert(QStringLiteral("OSTREL_MCP_TOKEN"), m_mcpAccess->token);
  if (m_runner->provider())
    environment.insert(QStringLiteral("OSTREL_PROVIDER_KEY"), m_runner->provider()->apiKey);
  // Building the arguments may throw. At this point m_turn is not yet set and nothing runs, so
  // clearing the flag and reporting the error is enough.
  try {
    const QStringList argv =
        QStringList{m_runner->executable()} +
        codex_runner::args(m_mcpAccess, m_runner->model(), m_runner->provider(), conversationId());
    AgentRunner::prepareTool(current.process, argv, m_workingDirectory, environment);
  } catch (const OstrelError &error) {
    m_inTurn = false;
    finalize(error.message());
    co_return;
  }
  // The lambdas hold a reference to the turn, which is why both onTurnExit() and the destructor
  // disconnect the process before the turn goes away.
  connect(&current.process, &QProcess::readyReadStandardError, this,
          [this, &current] { readStderr(current); });
  connect(&current.process, &QProcess::readyReadStandardOutput, this,
          [this, &current] { readStdout(current); });
  connect(&current.process, &QProcess::finished, this, [this](int code) { onTurnExit(code); });
  // Stored before the start, so that a kill or an early exit during the wait below can find the
  // process.
  m_turn = std::move(turn);

  // The session may be destroyed during the wait; its members may be touched only after this
  // pointer has been checked.
  const QPointer<CodexSession> self(this);
  try {
    co_await AgentRunner::startTool(current.process);
  } catch (const OstrelError &error) {
    // After a kill the session's end is reported by the kill itself.
    if (!self || m_killed)
      co_return;
    m_turn.reset();
    m_inTurn = false;
    finalize(error.message());
    co_return;
  }
  // The process may have exited already, in which case onTurnExit() has taken the turn and a later
  // one may stand in its place. `current` could then refer to a deleted object, so nothing below
  // may use it.
  if (!self || m_turn.get() != &current)
    co_return;
  current.group.remember(current.process);
  // A kill that came during the start may have found no running process to end, so it is repeated
  // now that there is one.
  if (m_killed) {
    runDetached(AgentRunner::killTree(current.process), QStringLiteral("codex: kill after start"));
    co_return;
  }
  // Codex reads the prompt from its input, and closing the channel marks the prompt's end. This is
  // also why a message for a later turn needs a new process.
  current.process.write(prompt.toUtf8());
  current.process.closeWriteChannel();
  current.stallGuard.start();
}

void CodexSession::readStderr(Turn &turn) {
  const QString chunk = turn.stderrDecoder.decode(turn.process.readAllStandardError());
  if (chunk.isEmpty())
    return;
  turn.stallGuard.classify(chunk);
  turn.errorTail = keepLast(turn.errorTail + chunk, kErrorTailChars);
  checkBalance(turn, turn.errorTail);
}

// Serves both outputs and kills at most once a turn. A reason set earlier, such as a stall, is
// kept.
void CodexSession::checkBalance(Turn &turn, const QString &text) {
  if (turn.balanceSeen)
    return;
  if (const std::optional<QString> balance = balanceError(text)) {
    turn.balanceSeen = true;
    if (!turn.killReason)
      turn.killReason = balance;
    runDetached(AgentRunner::killTree(turn.process), QStringLiteral("codex: balance kill"));
  }
}

void CodexSession::readStdout(Turn &turn) {
  const QByteArray bytes = turn.process.readAllStandardOutput();
  if (bytes.isEmpty())
    return;
  turn.stallGuard.classify(turn.stdoutDecoder.decode(bytes));
  m_tail.addChunk(bytes);
  turn.outputBuffer.addChunk(bytes, [this, &turn](const Json &object) { readObject(turn, object); });
}

void CodexSession::readObject(Turn &turn, const Json &object) {
  turn.objects.append(object);
  // The first acceptable thread id is kept for the session's whole life, so later turns continue
  // the same conversation.
  if (const auto id = object.find("thread_id"); id != object.end() && id->is_string() && !m_threadId) {
    const QString threadId = fromJsonText(*id);
    // The id goes back on the command line: only a plain one is taken.
    if (AgentRunner::isResumeId(threadId))
      m_threadId = threadId;
  }
  const Json type = object.value("type", Json());
  if (type == "turn.completed") {
    turn.completed = true;
    return;
  }
  if (type != "turn.failed" && type != "error")
    return;
  // The provider's refusal for lack of quota comes on standard output as such a line.
  const QString failure = failureText(object);
  checkBalance(turn, failure);
  // The first text of each kind is kept; later ones do not replace it. The two are stored apart
  // because "turn.failed" decides the outcome and "error" does not.
  if (type == "turn.failed" && !turn.failed)
    turn.failed = failure;
  else if (type == "error" && !turn.errorDetail)
    turn.errorDetail = failure;
}

void CodexSession::onTurnExit(int code) {
  if (!m_turn)
    return;
  // The exit may overtake the last output signals.
  readStderr(*m_turn);
  readStdout(*m_turn);
  // The turn goes in a later step: its process is inside its own signal, and a hard kill may
  // still wait on it.
  const std::shared_ptr<Turn> turn(m_turn.release());
  // The empty lambda holds a second reference, so the turn outlives this call and is freed from
  // the event loop. Should the session go first, the timer's lambda is dropped with it and frees
  // the turn as well.
  QTimer::singleShot(0, this, [turn] {});
  turn->group.killRest();
  turn->stallGuard.stop();
  turn->process.disconnect(this);
  if (m_killed)
    return;
  // Cleared before the pump() at the end, which would otherwise return without starting the next
  // message.
  m_inTurn = false;
  const QString text = codex_runner::codexTurnText(turn->objects);
  if (!text.isEmpty())
    m_lastText = text;
  const QString errorTail = turn->errorTail.trimmed();
  // Standard error is preferred, then the first "error" line, then the last answer, so the message
  // has a detail whenever one of them holds text.
  const QString detail = !errorTail.isEmpty() ? errorTail : turn->errorDetail.value_or(m_lastText);
  std::optional<QString> error = turn->killReason ? turn->killReason : turn->failed;
  // With code 1, no "turn.completed" and "boom" on standard error, the message ends in "1: boom".
  // An "error" line by itself does not fail the turn, since a retry may have succeeded.
  if (!error && !turn->completed && code != 0)
    error = QStringLiteral("Агент завершился с кодом %1: ").arg(code) + detail;
  if (error) {
    finalize(error);
    return;
  }
  // Sent before pump(), which may start the next turn or send the final event, so the events keep
  // their order.
  emitEvent(RunnerTurnDoneEvent{});
  pump();
}

// Several paths may end the session, and the first one wins: a kill that already reported is not
// overwritten by a later failure.
void CodexSession::finalize(const std::optional<QString> &error) {
  if (doneEvent())
    return;
  emitDone(RunnerDoneEvent{RunnerResult{m_lastText, conversationId()}, error});
  closeEvents();
}

// During a turn the message just waits, as pump() returns at once and the exit handler picks it up
// later.
void CodexSession::send(const QString &text) {
  if (m_killed || doneEvent())
    return;
  m_queue.append(text);
  pump();
}

// An idle session is finalized inside pump(); a busy one when its last queued turn has ended.
QCoro::Task<> CodexSession::finish() {
  m_finishing = true;
  pump();
  co_await untilSettled();
}

void CodexSession::kill() {
  if (m_killed)
    return;
  // Set before the process is touched, so the exit handler and the start's continuation see it and
  // leave the reporting to this method.
  m_killed = true;
  if (m_turn)
    runDetached(AgentRunner::killTree(m_turn->process), QStringLiteral("codex: kill"));
  finalize(QStringLiteral("Прогон остановлен"));
}

QCoro::Task<> CodexSession::killTree() {
  if (m_killed)
    co_return;
  m_killed = true;
  const QPointer<CodexSession> self(this);
  // Waits for the process to be gone before the end is reported, unlike kill(). The exit handler
  // may run during this wait, which is why it frees the turn in a later step.
  if (m_turn)
    co_await AgentRunner::killTreeHard(m_turn->process, m_timings.hardKillWait);
  // The session may have been destroyed while the kill was awaited.
  if (self)
    finalize(QStringLiteral("Прогон остановлен"));
}

} // namespace ostrel
