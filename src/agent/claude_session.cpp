/*
 * Holds a whole conversation in one running process. Starting it launches the tool and writes the
 * first prompt, and later messages are further lines on the same input. Output is split into JSON
 * objects, from which the session id, the latest answer and the end of each turn are taken. Kills
 * and failed results do not end the session by themselves: they record a reason and stop the
 * process or close its input, and the exit handler then builds the one final event from what was
 * recorded.
 */
#include "agent/claude_session.h"

#include "agent/runner/failure_patterns.h"
#include "shared/utils/run_detached.h"

#include <QRegularExpression>

namespace ostrel {
namespace claude_runner {

// Flag and JSON are joined by "=" into a single argument, so the JSON needs no quoting of its own.
QString settingsArgument() {
  const Json settings = {{"env", {{"ENABLE_TOOL_SEARCH", "false"}}}, {"disableAllHooks", true}};
  return QStringLiteral("--settings=") + QString::fromStdString(settings.dump());
}

QStringList args(const QString &mcpConfigPath, const std::optional<QString> &model,
                 const std::optional<QString> &resumeId) {
  QStringList list{QStringLiteral("-p")};
  if (model)
    list << QStringLiteral("--model") << *model;
  if (resumeId)
    list << QStringLiteral("--resume") << *resumeId;
  list << QStringLiteral("--mcp-config") << mcpConfigPath << QStringLiteral("--dangerously-skip-permissions")
       << QStringLiteral("--verbose") << QStringLiteral("--input-format") << QStringLiteral("stream-json")
       << QStringLiteral("--output-format") << QStringLiteral("stream-json") << settingsArgument();
  return list;
}

// A null pointer gives an empty string. A string is shown as it is, without JSON quotes, and any
// other value as compact JSON, where bad UTF-8 is replaced instead of throwing.
QString shortInput(const Json *value) {
  if (!value)
    return {};
  const QString text =
      value->is_string()
          ? fromJsonText(*value)
          : QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
  static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
  // White space is folded before the length is measured, so line breaks and indents do not use up
  // the limit. A text of 80 stays whole; one of 81 is cut to 80 and gets the ellipsis.
  const QString oneLine = QString(text).replace(whiteSpace, QStringLiteral(" ")).trimmed();
  return oneLine.size() <= 80 ? oneLine : oneLine.left(80) + QStringLiteral("…");
}

// Each level is tested before it is entered, because an output object may lack any member;
// whatever does not fit is skipped or gives none. A "tool_use" named Read with the input
// {"file":"a.txt"} shows as `🔧 Read {"file":"a.txt"}`, and several pieces are joined by spaces.
std::optional<QString> claudeTailLine(const Json &event) {
  const auto type = event.find("type");
  if (type == event.end() || *type != "assistant")
    return std::nullopt;
  const auto message = event.find("message");
  if (message == event.end() || !message->is_object())
    return std::nullopt;
  const auto content = message->find("content");
  if (content == message->end() || !content->is_array())
    return std::nullopt;
  QStringList pieces;
  for (const Json &element : *content) {
    if (!element.is_object())
      continue;
    const auto elementType = element.find("type");
    if (elementType == element.end())
      continue;
    if (*elementType == "text") {
      const auto text = element.find("text");
      const QString value = text != element.end() && text->is_string() ? fromJsonText(*text) : QString();
      if (const std::optional<QString> piece = clippedLine(value))
        pieces.append(*piece);
    } else if (*elementType == "tool_use") {
      const auto name = element.find("name");
      const QString toolName = name != element.end() && name->is_string() ? fromJsonText(*name) : QString();
      const auto input = element.find("input");
      // Trimming drops the spaces left over when the call has no name or no input.
      pieces.append((QStringLiteral("🔧 ") + toolName + QLatin1Char(' ') +
                     shortInput(input != element.end() ? &*input : nullptr))
                        .trimmed());
    }
  }
  if (pieces.isEmpty())
    return std::nullopt;
  return pieces.join(QLatin1Char(' '));
}

} // namespace claude_runner

namespace {

// One user message on the tool's input.
QByteArray inputLine(const QString &text) {
  const Json line = {{"type", "user"}, {"message", {{"role", "user"}, {"content", toJsonText(text)}}}};
  // dump() escapes line breaks inside the text, so a prompt of several lines is still one line of
  // input, and the newline added here is what ends the message.
  return QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
}

// What a failed result says: its "errors", else its "result", else its "subtype".
QString failedResultDetail(const Json &object) {
  QStringList pieces;
  if (const auto errors = object.find("errors"); errors != object.end() && errors->is_array())
    for (const Json &error : *errors)
      if (error.is_string())
        pieces.append(fromJsonText(error));
  // An "errors" array that is empty or holds no strings counts as absent, so the next source is
  // tried. Errors "a" and "b" give "a; b"; with none of the three members the detail is empty.
  if (pieces.isEmpty())
    if (const auto result = object.find("result"); result != object.end() && result->is_string())
      pieces.append(fromJsonText(*result));
  if (pieces.isEmpty())
    if (const auto subtype = object.find("subtype"); subtype != object.end() && subtype->is_string())
      pieces.append(fromJsonText(*subtype));
  return pieces.join(QStringLiteral("; "));
}

} // namespace

// The signals are connected before the process is started, so its earliest output and exit are
// heard. The stall callback goes through killFor(), which makes the stall the error that the
// session reports.
ClaudeSession::ClaudeSession(std::shared_ptr<const AgentRunner> runner, RunTail::OnTail onTail,
                             RunnerTimings timings)
    : m_runner(std::move(runner)), m_timings(timings),
      m_tail(std::move(onTail), &claude_runner::claudeTailLine),
      m_stallGuard([this](const QString &reason) { killFor(stallKillReason(reason)); }, timings.stall) {
  connect(&m_process, &QProcess::readyReadStandardOutput, this, &ClaudeSession::onStdout);
  connect(&m_process, &QProcess::readyReadStandardError, this, &ClaudeSession::onStderr);
  connect(&m_process, &QProcess::finished, this, [this](int code) { onExit(code); });
}

ClaudeSession::~ClaudeSession() {
  // The process's own destructor reports its exit: nothing of this session may hear it.
  m_process.disconnect(this);
  // A destructor cannot await, so the kill is left to run detached.
  if (m_process.state() != QProcess::NotRunning)
    runDetached(AgentRunner::killTree(m_process), QStringLiteral("claude: kill on close"));
}

// The resume id is checked before anything is created, as it goes on the command line. If the
// start fails, the exception leaves through the local unique_ptr, which destroys the half-made
// session.
QCoro::Task<std::unique_ptr<ClaudeSession>>
ClaudeSession::start(std::shared_ptr<const AgentRunner> runner, QString prompt, QString workingDirectory,
                     RunTail::OnTail onTail, std::optional<QString> resumeId, RunnerTimings timings) {
  if (resumeId)
    AgentRunner::checkResumeId(*resumeId);
  std::unique_ptr<ClaudeSession> session(new ClaudeSession(runner, std::move(onTail), timings));
  const QStringList argv = QStringList{runner->executable()} +
                           claude_runner::args(runner->mcpConfigPath(), runner->model(), resumeId);
  AgentRunner::prepareTool(session->m_process, argv, workingDirectory,
                           runner->claudeProviderEnv().value_or(QMap<QString, QString>()));
  co_await AgentRunner::startTool(session->m_process);
  // Follows the start because the process has no id before it. The prompt comes after that too,
  // since send() drops text while the process is not running.
  session->m_group.remember(session->m_process);
  session->m_stallGuard.start();
  session->send(prompt);
  co_return session;
}

// A message that can no longer be delivered is dropped without an error: the final event tells the
// caller that the conversation is over.
void ClaudeSession::send(const QString &text) {
  if (m_exited || m_inputClosed || m_process.state() != QProcess::Running)
    return;
  if (m_process.write(inputLine(text)) < 0)
    return;
  m_stallGuard.touch();
}

// Closing the input lets the tool finish by itself; the wait then lasts until the session has
// settled.
QCoro::Task<> ClaudeSession::finish() {
  closeInput();
  co_await untilSettled();
}

void ClaudeSession::closeInput() {
  if (m_exited || m_inputClosed)
    return;
  // Also read by onExit(), which accepts a non-zero exit code after the input was closed from this
  // side. Data already written is still delivered, as Qt closes the channel once its buffer is
  // empty.
  m_inputClosed = true;
  m_process.closeWriteChannel();
}

void ClaudeSession::kill() {
  if (!m_exited)
    runDetached(AgentRunner::killTree(m_process), QStringLiteral("claude: kill"));
}

QCoro::Task<> ClaudeSession::killTree() {
  if (!m_exited)
    co_await AgentRunner::killTreeHard(m_process, m_timings.hardKillWait);
}

// The first reason stays: when a stall kill is followed by a balance message, the stall is still
// what gets reported.
void ClaudeSession::killFor(const QString &reason) {
  if (!m_killReason)
    m_killReason = reason;
  kill();
}

// Also called from onExit(), often with nothing left to read, hence the early return.
void ClaudeSession::onStderr() {
  const QString chunk = m_stderrDecoder.decode(m_process.readAllStandardError());
  if (chunk.isEmpty())
    return;
  m_stallGuard.classify(chunk);
  // The tail is matched and not the chunk, so a message split between two reads is still
  // recognised.
  m_errorTail = keepLast(m_errorTail + chunk, kErrorTailChars);
  if (m_balanceSeen)
    return;
  if (const std::optional<QString> balance = balanceError(m_errorTail)) {
    m_balanceSeen = true;
    killFor(*balance);
  }
}

// The same bytes feed three readers: the stall guard gets decoded text, while the display tail and
// the line reader take the raw bytes. Complete objects reach onObject() from inside the last call.
void ClaudeSession::onStdout() {
  const QByteArray bytes = m_process.readAllStandardOutput();
  if (bytes.isEmpty())
    return;
  m_stallGuard.classify(m_stdoutDecoder.decode(bytes));
  m_tail.addChunk(bytes);
  m_outputBuffer.addChunk(bytes, [this](const Json &object) { onObject(object); });
}

void ClaudeSession::onObject(const Json &object) {
  if (const auto id = object.find("session_id"); id != object.end() && id->is_string() && !id->empty())
    m_sessionId = fromJsonText(*id);
  const auto type = object.find("type");
  if (type == object.end() || *type != "result")
    return;
  // A failed result (a resume of an unknown conversation, an API error after the tool's own
  // retries, a refused balance) is no answer, and the tool would only wait on its input after
  // it: the session ends with its detail.
  if (const auto isError = object.find("is_error"); isError != object.end() && *isError == true) {
    // Kept until a later good result clears it, so onExit() can report it even after the input was
    // closed here.
    m_failedResult = failedResultDetail(object);
    if (const std::optional<QString> balance = balanceError(*m_failedResult)) {
      m_balanceSeen = true;
      killFor(*balance);
    } else {
      closeInput();
    }
    return;
  }
  // Messages written before the failure may still be answered, and a good answer then makes the
  // earlier failure void. A result without text leaves the previous answer in place.
  m_failedResult.reset();
  if (const auto result = object.find("result"); result != object.end() && result->is_string())
    m_resultText = fromJsonText(*result);
  emitEvent(RunnerTurnDoneEvent{});
}

void ClaudeSession::onExit(int code) {
  if (m_exited)
    return;
  // The exit signal may arrive before the last output was read. A "result" line still in the pipe
  // has to be taken in first, as the text and the error below depend on it.
  onStderr();
  onStdout();
  m_exited = true;
  m_group.killRest();
  m_stallGuard.stop();
  std::optional<QString> error = m_killReason;
  const QString exitText = QStringLiteral("Агент завершился с кодом %1").arg(code);
  // The kill reason outranks the failed result, and that outranks the bare exit code. With the
  // detail "quota", code 1 gives the exit text followed by ": quota", while code 0 gives the
  // wording without a code.
  if (!error && m_failedResult)
    error = code != 0 ? exitText + QStringLiteral(": ") + *m_failedResult
                      : QStringLiteral("Агент завершился с ошибкой: ") + *m_failedResult;
  if (!error && code != 0 && !m_inputClosed)
    error = exitText;
  // Goes out before the event stream is closed, so that listeners receive it.
  emitDone(RunnerDoneEvent{RunnerResult{m_resultText, m_sessionId}, error});
  closeEvents();
}

} // namespace ostrel
