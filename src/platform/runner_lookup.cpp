/*
 * Finds a runner's executable in two steps and builds the commands that start it. A plan function
 * first lists where to look; then resolveRunnerLookup walks the plan and gives a path or the notes
 * on what failed. Neither step starts a process or touches the disk itself: between them the
 * caller runs `plan.search`, if there is one, and supplies its outcome and the file test.
 */
#include "platform/runner_lookup.h"

#include "platform/host_tools.h"

#include <QDir>
#include <QStandardPaths>

namespace ostrel {

QString runnersPrefix() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/runners");
}

QProcessEnvironment runnerEnvironment(const QProcessEnvironment &base) {
  QProcessEnvironment environment = base;
  environment.insert(QStringLiteral("PATH"), base.value(QStringLiteral("PATH")));
  return environment;
}

std::optional<HostCommand> windowsRunnerCommand(const QString &executable, const QStringList &arguments) {
  if (executable.toLower().endsWith(QStringLiteral(".exe")))
    return HostCommand{.program = executable, .arguments = arguments};
  // The executable is part of the list, so it is escaped along with the arguments, and a name that
  // cannot pass also makes the result none.
  const QStringList line = QStringList{QStringLiteral("/c"), executable} + arguments;
  const std::optional<QString> native = cmdNativeArguments(line);
  if (!native)
    return std::nullopt;
  return HostCommand{.program = QStringLiteral("cmd.exe"), .arguments = line, .nativeArguments = native};
}

HostCommand linuxRunnerCommand(const QString &executable, const QStringList &arguments) {
  return HostCommand{.program = executable, .arguments = arguments};
}

std::optional<HostCommand> runnerCommand(const QString &executable, const QStringList &arguments) {
#ifdef Q_OS_WIN
  return windowsRunnerCommand(executable, arguments);
#else
  return linuxRunnerCommand(executable, arguments);
#endif
}

RunnerLookupPlan windowsRunnerLookupPlan(const QString &runner, const QProcessEnvironment &environment) {
  RunnerLookupPlan plan;
  plan.search = HostCommand{.program = QStringLiteral("where.exe"), .arguments = {runner}};
  const QString localAppData = environment.value(QStringLiteral("LOCALAPPDATA"));
  // An unset variable reads as an empty string; without the test the candidate would start at
  // "/Programs". Appended first, this path wins over the npm one below.
  if (runner == QStringLiteral("codex") && !localAppData.isEmpty())
    plan.installCandidates.append(localAppData + QStringLiteral("/Programs/OpenAI/Codex/bin/codex.exe"));
  const QString appData = environment.value(QStringLiteral("APPDATA"));
  if (!appData.isEmpty())
    plan.installCandidates.append(appData + QStringLiteral("/npm/") + runner + QStringLiteral(".cmd"));
  return plan;
}

RunnerLookupPlan linuxRunnerLookupPlan(const QString &runner, const QProcessEnvironment &environment,
                                       const QString &prefix) {
  RunnerLookupPlan plan;
  // Empty parts are skipped, since QDir takes an empty folder as the current one: "/usr/bin::/bin"
  // gives two candidates. An unset PATH gives none.
  const QStringList folders = environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
  for (const QString &folder : folders)
    plan.pathCandidates.append(QDir(folder).filePath(runner));
  plan.installCandidates.append(prefix + QStringLiteral("/bin/") + runner);
  return plan;
}

namespace {

std::optional<QString> firstFile(const QStringList &candidates,
                                 const std::function<bool(const QString &)> &isFile) {
  for (const QString &candidate : candidates)
    if (isFile(candidate))
      return candidate;
  return std::nullopt;
}

std::optional<QString> firstLine(const QString &output) {
  // where.exe prints one match per line and the first one printed wins; trimming also drops the
  // "\r" of Windows line ends. Blank output gives none.
  for (const QString &line : output.split(u'\n')) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty())
      return trimmed;
  }
  return std::nullopt;
}

} // namespace

RunnerLookup resolveRunnerLookup(const QString &runner, const RunnerLookupPlan &plan,
                                 const std::optional<HostCommandOutcome> &search,
                                 const std::function<bool(const QString &)> &isFile) {
  RunnerLookup lookup;
  // With a search command `pathCandidates` is not read, and the command's answer is taken without
  // asking `isFile`.
  if (plan.search) {
    if (!search || !search->started) {
      lookup.notes.append(runner + QStringLiteral(": where.exe не запустился (") +
                          (search ? search->error : QString()) + u')');
    } else if (std::optional<QString> line =
                   search->exitCode == 0 ? firstLine(search->standardOutput) : std::nullopt) {
      lookup.path = line;
      return lookup;
    } else {
      lookup.notes.append(runner + QStringLiteral(": «where.exe» ничего не нашёл в PATH"));
    }
  } else if (std::optional<QString> found = firstFile(plan.pathCandidates, isFile)) {
    lookup.path = found;
    return lookup;
  } else {
    lookup.notes.append(runner + QStringLiteral(": в PATH не найден"));
  }
  // Reached after each kind of PATH miss. The note on that miss stays even when a path is found
  // here, so callers must judge success by `path`, not by empty notes.
  if (std::optional<QString> installed = firstFile(plan.installCandidates, isFile)) {
    lookup.path = installed;
    return lookup;
  }
  lookup.notes.append(runner + QStringLiteral(": в стандартных местах установки тоже нет"));
  return lookup;
}

} // namespace ostrel
