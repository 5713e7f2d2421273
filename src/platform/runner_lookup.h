#pragma once

#include "platform/host_command.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

// Where the runner install dialog installs coding assistants for this user: the app data folder
// + "/runners" (npm's "--prefix"); on Linux their commands land in its "bin".
QString runnersPrefix();

// The environment a runner is probed and asked in: this process's, with "PATH" set (empty when
// it had none).
QProcessEnvironment
runnerEnvironment(const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment());

// Windows: an ".exe" (any case) runs as it is; anything else through "cmd.exe" "/c" with the
// escaped native command line. None when an argument cannot pass cmd.exe unchanged.
std::optional<HostCommand> windowsRunnerCommand(const QString &executable, const QStringList &arguments);
// Linux: the executable itself.
HostCommand linuxRunnerCommand(const QString &executable, const QStringList &arguments);
// The form of this platform; none as for windowsRunnerCommand.
std::optional<HostCommand> runnerCommand(const QString &executable, const QStringList &arguments);

// How a runner's executable is looked for, in order: the search command's answer (Windows), else
// the first executable file among `pathCandidates` (Linux: each PATH folder), else the first file
// among `installCandidates`.
struct RunnerLookupPlan {
  std::optional<HostCommand> search;
  QStringList pathCandidates;
  QStringList installCandidates;

  bool operator==(const RunnerLookupPlan &) const = default;
};

// "where.exe" with the name, then for "codex" LOCALAPPDATA + "/Programs/OpenAI/Codex/bin/codex.exe"
// and for every runner APPDATA + "/npm/" + name + ".cmd", each only when its variable is set.
RunnerLookupPlan windowsRunnerLookupPlan(const QString &runner, const QProcessEnvironment &environment);
// Each folder of PATH, then `prefix` + "/bin".
RunnerLookupPlan linuxRunnerLookupPlan(const QString &runner, const QProcessEnvironment &environment,
                                       const QString &prefix);

// The path found, if any, and what was tried in vain, for the user.
struct RunnerLookup {
  std::optional<QString> path;
  QStringList notes;

  bool operator==(const RunnerLookup &) const = default;
};

// Follows `plan` given how its search command ended (when it has one) and which paths are files.
RunnerLookup resolveRunnerLookup(const QString &runner, const RunnerLookupPlan &plan,
                                 const std::optional<HostCommandOutcome> &search,
                                 const std::function<bool(const QString &)> &isFile);

} // namespace ostrel
