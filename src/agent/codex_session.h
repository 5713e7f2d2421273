#pragma once

#include "agent/runner/agent_runner.h"
#include "agent/runner/line_reader.h"
#include "agent/runner/runner_session.h"

#include <QProcess>
#include <QStringList>

#include <memory>

namespace ostrel {

// The bot's MCP endpoint as Codex is told it.
struct CodexMcpAccess {
  QString url;
  QString token;
};

// Codex's arguments, its configuration file and its output.
namespace codex_runner {

// The arguments of one turn after the executable.
QStringList args(const std::optional<CodexMcpAccess> &mcp, const std::optional<QString> &model,
                 const std::optional<ModelProvider> &provider, const std::optional<QString> &threadId);
// A "-c" value: the key, "=" and the value as an escaped TOML string.
QString configPair(const QString &key, const QString &value);
// A provider id as it may stand in a configuration key: letters, digits, "_" and "-".
QString providerKey(const QString &id);
// The MCP access from the text of the runner's MCP configuration file, or none.
std::optional<CodexMcpAccess> parseCodexMcp(const QByteArray &text);
// The answer of one turn: the last non-empty completed agent message.
QString codexTurnText(const QList<Json> &objects);
// The display line of an "item.started" or "item.completed" object, or none.
std::optional<QString> codexTailLine(const Json &object);

} // namespace codex_runner

// Codex runs one "exec" process per turn from a queue of prompts; later turns resume the
// conversation by its thread id.
class CodexSession final : public RunnerSession {
  Q_OBJECT
public:
  // Queues the prompt and starts the first turn without waiting for it; a turn that cannot
  // start ends the session with its error.
  static QCoro::Task<std::unique_ptr<CodexSession>> start(std::shared_ptr<const AgentRunner> runner,
                                                          QString prompt, QString workingDirectory,
                                                          RunTail::OnTail onTail = {},
                                                          std::optional<QString> resumeId = std::nullopt,
                                                          RunnerTimings timings = {});
  ~CodexSession() override;

  void send(const QString &text) override;
  QCoro::Task<> finish() override;
  void kill() override;
  QCoro::Task<> killTree() override;
  std::optional<QString> conversationId() const override { return m_threadId ? m_threadId : m_resumeId; }

private:
  struct Turn;

  CodexSession(std::shared_ptr<const AgentRunner> runner, QString workingDirectory, RunTail::OnTail onTail,
               std::optional<QString> resumeId, RunnerTimings timings);

  void pump();
  QCoro::Task<> runTurn(QString prompt);
  void readStderr(Turn &turn);
  // Kills the turn, once, with the balance text when `text` is a refusal for lack of quota.
  void checkBalance(Turn &turn, const QString &text);
  void readStdout(Turn &turn);
  void readObject(Turn &turn, const Json &object);
  void onTurnExit(int code);
  void finalize(const std::optional<QString> &error);

  std::shared_ptr<const AgentRunner> m_runner;
  QString m_workingDirectory;
  std::optional<QString> m_resumeId;
  RunnerTimings m_timings;
  RunTail m_tail;
  std::optional<CodexMcpAccess> m_mcpAccess;
  QStringList m_queue;
  std::optional<QString> m_threadId;
  QString m_lastText;
  std::unique_ptr<Turn> m_turn;
  bool m_inTurn = false;
  bool m_finishing = false;
  bool m_killed = false;
};

} // namespace ostrel
