#pragma once

#include "agent/providers.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ostrel {

// The coding-assistant tool configured for one bot; the kind decides which session drives it.
class AgentRunner {
public:
  enum class Kind { Claude, Codex, OpenCode };

  virtual ~AgentRunner() = default;

  // The bot's runner: "opencode" and "codex" (exactly) pick those tools, any other name Claude
  // Code. Fails with OstrelError when the provider cannot serve that runner.
  static std::shared_ptr<const AgentRunner> byName(const QString &runnerName, const QString &mcpConfigPath,
                                                   const std::optional<QString> &model,
                                                   const std::optional<QString> &runnerPath,
                                                   const std::optional<ModelProvider> &provider);

  Kind kind() const { return m_kind; }
  const QString &executable() const { return m_executable; }
  const std::optional<QString> &model() const { return m_model; }
  const std::optional<ModelProvider> &provider() const { return m_provider; }
  const QString &mcpConfigPath() const { return m_mcpConfigPath; }

  // The command line to start on Windows: an ".exe" as it is, anything else through
  // "cmd.exe" "/c".
  static QStringList wrapQoS(const QStringList &argv);

  // Prepares `process` to run `argv` (the executable first) in `workingDirectory` with the
  // app's environment plus `extraEnv`, in a process tree of its own. Fails with OstrelError
  // when an argument cannot be passed on unchanged.
  static void prepareTool(QProcess &process, const QStringList &argv, const QString &workingDirectory,
                          const QMap<QString, QString> &extraEnv = {});
  // Starts a prepared process; fails with OstrelError naming the program when it cannot.
  static QCoro::Task<> startTool(QProcess &process);

  // Kills the process tree without waiting for the exit; failures are ignored.
  static QCoro::Task<> killTree(QProcess &process);
  // Kills the process tree and waits at most `wait` for the exit.
  static QCoro::Task<> killTreeHard(QProcess &process, std::chrono::milliseconds wait);

  // Fails with OstrelError unless `id` may name a conversation to resume.
  static void checkResumeId(const QString &id);
  static bool isResumeId(const QString &id);

  // The extra environment of a Claude Code process: the base URL and key of an "anthropic"
  // provider, else none.
  std::optional<QMap<QString, QString>> claudeProviderEnv() const;

protected:
  AgentRunner(Kind kind, QString executable, std::optional<QString> model,
              std::optional<ModelProvider> provider, QString mcpConfigPath);

private:
  Kind m_kind;
  QString m_executable;
  std::optional<QString> m_model;
  std::optional<ModelProvider> m_provider;
  QString m_mcpConfigPath;
};

class ClaudeRunner final : public AgentRunner {
public:
  ClaudeRunner(QString executable, std::optional<QString> model, std::optional<ModelProvider> provider,
               QString mcpConfigPath);
};

class CodexRunner final : public AgentRunner {
public:
  CodexRunner(QString executable, std::optional<QString> model, std::optional<ModelProvider> provider,
              QString mcpConfigPath);
};

class OpenCodeRunner final : public AgentRunner {
public:
  OpenCodeRunner(QString executable, std::optional<QString> model, std::optional<ModelProvider> provider,
                 QString mcpConfigPath);
};

} // namespace ostrel
