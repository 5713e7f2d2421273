/*
 * Finds the command-line runners the app can start, and asks a given one for its models. For each
 * known name the host's lookup gives a path, probe runs it with "--version", and a path that
 * passes joins the result, while the reasons against the others gather in one list of notes.
 * Runners are tried one after another, so the notes follow the order of the names and the waits
 * add up. The model query stands apart and reports a failed command only as an empty list.
 */
#include "app/agent_host/runner_discovery.h"

#include "platform/host_command.h"
#include "platform/host_tools.h"

#include <algorithm>

namespace ostrel {
namespace {

// Long probe output is cut to its end, where the version or the failure usually stands.
constexpr qsizetype kNoteOutputChars = 120;

// Trimming also removes the joining space, so a probe silent on both streams gives an empty text,
// which probe tests for.
QString outputOf(const HostCommandOutcome &outcome) {
  return (outcome.standardOutput + u' ' + outcome.standardError).trimmed();
}

// The mark comes on top of the limit: 200 characters of output become "…" and the last 120.
QString shortened(const QString &output) {
  if (output.size() <= kNoteOutputChars)
    return output;
  return QStringLiteral("…") + output.right(kNoteOutputChars);
}

// The runner's path when its "--version" shows that it runs; a note when the probe says more.
QCoro::Task<std::optional<QString>> probe(QString runner, QString path, RunnerProbeLimits limits,
                                          QStringList &notes) {
  const std::optional<HostCommand> command = runnerCommand(path, {QStringLiteral("--version")});
  if (!command) {
    notes.append(
        runner + QStringLiteral(": ") + path +
        QStringLiteral(" не запускается из приложения: путь с символами, которые cmd.exe изменил бы"));
    co_return std::nullopt;
  }
  const HostCommandOutcome outcome = co_await runHostCommand(*command, runnerEnvironment(), limits.version);
  // Without an exit code there is no output to judge by, so the outcome's error text goes into the
  // note and the runner is dropped.
  if (!outcome.exitCode) {
    notes.append(runner + QStringLiteral(": ") + path + QStringLiteral(" не запускается из приложения: ") +
                 outcome.error);
    co_return std::nullopt;
  }
  if (*outcome.exitCode == 0)
    co_return path;
  // A non-zero code alone does not rule a runner out: any output shows that it started, so it is
  // kept with a note. Only a silent failure drops it.
  const QString output = outputOf(outcome);
  if (output.isEmpty()) {
    notes.append(runner + QStringLiteral(": запускается, но --version упал (код ") +
                 QString::number(*outcome.exitCode) + QStringLiteral(") без вывода"));
    co_return std::nullopt;
  }
  notes.append(runner + QStringLiteral(": --version вернул код ") + QString::number(*outcome.exitCode) +
               QStringLiteral(" — включаю по выводу: ") + shortened(output));
  co_return path;
}

} // namespace

QCoro::Task<DetectedRunners> detectRunnersDetailed(HostTools &tools, RunnerProbeLimits limits) {
  DetectedRunners detected;
  for (const QString &runner : kRunnerNames) {
    // The try stands inside the loop so that a failure with one runner becomes a note and the
    // others are still looked for.
    try {
      const RunnerLookup lookup = co_await tools.findRunner(runner);
      detected.notes.append(lookup.notes);
      if (!lookup.path)
        continue;
      if (std::optional<QString> path = co_await probe(runner, *lookup.path, limits, detected.notes))
        detected.found.insert(runner, *path);
    } catch (const std::exception &error) {
      detected.notes.append(runner + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
  }
  co_return detected;
}

QCoro::Task<DetectedRunners> detectRunnersDetailed() {
  return detectRunnersDetailed(HostTools::instance());
}

QCoro::Task<QMap<QString, QString>> detectRunners() {
  const DetectedRunners detected = co_await detectRunnersDetailed();
  co_return detected.found;
}

QCoro::Task<QStringList> runnerModels(QString executable, RunnerProbeLimits limits) {
  const std::optional<HostCommand> command = runnerCommand(executable, {QStringLiteral("models")});
  if (!command)
    co_return QStringList();
  const HostCommandOutcome outcome = co_await runHostCommand(*command, runnerEnvironment(), limits.models);
  // An absent exit code also differs from 0, so a run that gave none ends here too.
  if (outcome.exitCode != 0)
    co_return QStringList();
  QStringList models;
  for (const QString &line : outcome.standardOutput.split(u'\n')) {
    // Trimming also takes off the "\r" that Windows line ends leave after the split.
    const QString trimmed = line.trimmed();
    if (trimmed.contains(u'/'))
      models.append(trimmed);
  }
  std::sort(models.begin(), models.end());
  co_return models;
}

} // namespace ostrel
