#pragma once

#include "agent/runner/agent_runner.h"
#include "agent/runner/line_reader.h"
#include "agent/runner/runner_session.h"

#include "platform/process_tree.h"

#include <QProcess>

#include <memory>

namespace ostrel {

// Claude Code's arguments and its display lines.
namespace claude_runner {

// The arguments after the executable: print mode with streamed JSON both ways.
QStringList args(const QString &mcpConfigPath, const std::optional<QString> &model,
                 const std::optional<QString> &resumeId);
// The fixed settings argument: no tool search, no hooks.
QString settingsArgument();
// The display line of an "assistant" output object, or none.
std::optional<QString> claudeTailLine(const Json &event);
// A tool call's input in at most 80 characters and one line.
QString shortInput(const Json *value);

} // namespace claude_runner

// One long-lived Claude Code process: each user message is a JSON line on its input, each turn
// ends with a "result" line on its output, and the conversation ends when its input closes.
class ClaudeSession final : public RunnerSession {
  Q_OBJECT
public:
  // Starts the tool and writes the first prompt; fails with OstrelError when it cannot start.
  static QCoro::Task<std::unique_ptr<ClaudeSession>> start(std::shared_ptr<const AgentRunner> runner,
                                                           QString prompt, QString workingDirectory,
                                                           RunTail::OnTail onTail = {},
                                                           std::optional<QString> resumeId = std::nullopt,
                                                           RunnerTimings timings = {});
  ~ClaudeSession() override;

  void send(const QString &text) override;
  QCoro::Task<> finish() override;
  void kill() override;
  QCoro::Task<> killTree() override;
  std::optional<QString> conversationId() const override { return m_sessionId; }

private:
  ClaudeSession(std::shared_ptr<const AgentRunner> runner, RunTail::OnTail onTail, RunnerTimings timings);

  void onStdout();
  void onStderr();
  void onObject(const Json &object);
  void onExit(int code);
  void killFor(const QString &reason);
  // Closes the tool's input: the conversation ends once the tool has written what it still has.
  void closeInput();

  std::shared_ptr<const AgentRunner> m_runner;
  RunnerTimings m_timings;
  QProcess m_process;
  ProcessGroup m_group;
  RunTail m_tail;
  StallGuard m_stallGuard;
  StreamDecoder m_stdoutDecoder;
  StreamDecoder m_stderrDecoder;
  LineReader m_outputBuffer;
  std::optional<QString> m_sessionId;
  QString m_resultText;
  std::optional<QString> m_failedResult;
  QString m_errorTail;
  std::optional<QString> m_killReason;
  bool m_inputClosed = false;
  bool m_exited = false;
  bool m_balanceSeen = false;
};

} // namespace ostrel
