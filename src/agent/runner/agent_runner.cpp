/*
 * Turns a runner name from settings into a ready-to-start command-line process. The factory picks
 * one of three fixed kinds after checking that the provider fits it, and the resulting object only
 * carries settings that do not change afterwards. The static process helpers share no state with
 * it and work on a caller's QProcess in a set order: prepare, start, then kill if needed. Problems
 * the caller must show to a person are thrown as OstrelError with a Russian message.
 */
#include "agent/runner/agent_runner.h"

#include "platform/host_tools.h"
#include "platform/process_start.h"
#include "platform/process_tree.h"
#include "shared/utils/errors.h"

#include <QCoro/QCoroProcess>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace ostrel {

AgentRunner::AgentRunner(Kind kind, QString executable, std::optional<QString> model,
                         std::optional<ModelProvider> provider, QString mcpConfigPath)
    : m_kind(kind), m_executable(std::move(executable)), m_model(std::move(model)),
      m_provider(std::move(provider)), m_mcpConfigPath(std::move(mcpConfigPath)) {}

// The subclasses add no state or behaviour; each one only fixes the kind passed to the protected
// base constructor.
ClaudeRunner::ClaudeRunner(QString executable, std::optional<QString> model,
                           std::optional<ModelProvider> provider, QString mcpConfigPath)
    : AgentRunner(Kind::Claude, std::move(executable), std::move(model), std::move(provider),
                  std::move(mcpConfigPath)) {}

CodexRunner::CodexRunner(QString executable, std::optional<QString> model,
                         std::optional<ModelProvider> provider, QString mcpConfigPath)
    : AgentRunner(Kind::Codex, std::move(executable), std::move(model), std::move(provider),
                  std::move(mcpConfigPath)) {}

OpenCodeRunner::OpenCodeRunner(QString executable, std::optional<QString> model,
                               std::optional<ModelProvider> provider, QString mcpConfigPath)
    : AgentRunner(Kind::OpenCode, std::move(executable), std::move(model), std::move(provider),
                  std::move(mcpConfigPath)) {}

std::shared_ptr<const AgentRunner> AgentRunner::byName(const QString &runnerName,
                                                       const QString &mcpConfigPath,
                                                       const std::optional<QString> &model,
                                                       const std::optional<QString> &runnerPath,
                                                       const std::optional<ModelProvider> &provider) {
  // Checked before any runner is built, and against the name as given, so a bad pairing fails here
  // and not in the middle of a run.
  if (provider) {
    if (const std::optional<QString> conflict = providerRunnerConflict(provider->kind, runnerName))
      throw OstrelError(QStringLiteral("Провайдер «") + provider->name + QStringLiteral("» (") +
                        provider->kind + QStringLiteral(") несовместим с раннером ") + runnerName +
                        QStringLiteral(": ") + *conflict + QStringLiteral("."));
  }
  // A configured path replaces only the executable, never the choice of runner: "codex" with a
  // custom path still gives a CodexRunner. Without one the bare name is used, to be found through
  // PATH.
  const auto executable = [&](const char *fallback) {
    return runnerPath ? *runnerPath : QString::fromLatin1(fallback);
  };
  if (runnerName == QStringLiteral("opencode"))
    return std::make_shared<OpenCodeRunner>(executable("opencode"), model, provider, mcpConfigPath);
  if (runnerName == QStringLiteral("codex"))
    return std::make_shared<CodexRunner>(executable("codex"), model, provider, mcpConfigPath);
  return std::make_shared<ClaudeRunner>(executable("claude"), model, provider, mcpConfigPath);
}

QStringList AgentRunner::wrapQoS(const QStringList &argv) {
  // The suffix test ignores case, so "Claude.EXE" also starts directly. {"codex", "exec"} becomes
  // {"cmd.exe", "/c", "codex", "exec"}, which lets script wrappers such as .cmd files run.
  if (!argv.isEmpty() && argv.front().toLower().endsWith(QStringLiteral(".exe")))
    return argv;
  return QStringList{QStringLiteral("cmd.exe"), QStringLiteral("/c")} + argv;
}

void AgentRunner::prepareTool(QProcess &process, const QStringList &argv, const QString &workingDirectory,
                              const QMap<QString, QString> &extraEnv) {
  // Both branches below read the first element, so an empty list has to stop here.
  if (argv.isEmpty())
    throw OstrelError(QStringLiteral("Пустая командная строка раннера"));
#ifdef Q_OS_WIN
  const QStringList line = wrapQoS(argv);
  process.setProgram(line.front());
  if (line.front() == QStringLiteral("cmd.exe")) {
    // cmd.exe parses its command line by its own rules, so the "/c" part is built as one string
    // instead of using QProcess's quoting. No value means that some part cannot be passed on
    // unchanged.
    const std::optional<QString> native = cmdNativeArguments(line.mid(1));
    if (!native) {
      // Looks for the argument to name in the error; when each one passes the check, the
      // executable's path is what was refused.
      for (const QString &argument : argv)
        if (!isCmdSafe(argument))
          throw OstrelError(QStringLiteral("Аргумент раннера с символами, которые cmd.exe изменил бы: ") +
                            argument);
      throw OstrelError(QStringLiteral("Путь раннера с кавычкой: ") + argv.front());
    }
    // Native arguments reach the process verbatim; setArguments would quote them again.
    process.setNativeArguments(*native);
  } else {
    process.setArguments(line.mid(1));
  }
#else
  process.setProgram(argv.front());
  process.setArguments(argv.mid(1));
#endif
  process.setWorkingDirectory(workingDirectory);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Inserted after the system environment, so an extra variable wins over an inherited one of the
  // same name.
  for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
    environment.insert(it.key(), it.value());
  process.setProcessEnvironment(environment);
  // The tools write the environment, keys and tokens included, into files of their own.
  ProcessTree::startsOwnGroup(process, ProcessTree::Files::OwnerOnly);
}

QCoro::Task<> AgentRunner::startTool(QProcess &process) {
  // The process may be destroyed while the coroutine is suspended; the guard then turns null and
  // the error text is built without touching it.
  const QPointer<QProcess> guard(&process);
  process.start();
  // For a wrapped tool the program is cmd.exe, so a missing tool still counts as started and shows
  // up only through cmd.exe's output and exit code.
  const bool started = co_await ProcessStarted(process);
  if (!started)
    throw OstrelError(QStringLiteral("Не удалось запустить ") + (guard ? guard->program() : QString()) +
                      QStringLiteral(": ") + (guard ? guard->errorString() : QString()));
}

QCoro::Task<> AgentRunner::killTree(QProcess &process) {
  return ProcessTree::kill(process);
}

QCoro::Task<> AgentRunner::killTreeHard(QProcess &process, std::chrono::milliseconds wait) {
  return ProcessTree::killHard(process, wait);
}

bool AgentRunner::isResumeId(const QString &id) {
  // Anchored, so the whole id must consist of these characters: "ab_12:3" passes, while "ab 12"
  // and an empty id do not.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.:-]+")));
  return pattern.match(id).hasMatch();
}

void AgentRunner::checkResumeId(const QString &id) {
  if (!isResumeId(id))
    throw OstrelError(QStringLiteral("Недопустимый id сессии для продолжения: ") + id);
}

std::optional<QMap<QString, QString>> AgentRunner::claudeProviderEnv() const {
  // Looks at the provider's kind only, not at the runner's; no value means the process keeps the
  // inherited environment.
  if (!m_provider || m_provider->kind != QStringLiteral("anthropic"))
    return std::nullopt;
  return QMap<QString, QString>{{QStringLiteral("ANTHROPIC_BASE_URL"), m_provider->normalizedBaseURL()},
                                {QStringLiteral("ANTHROPIC_AUTH_TOKEN"), m_provider->apiKey}};
}

} // namespace ostrel
