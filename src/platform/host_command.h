#pragma once

#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace ostrel {

// One program to start: its arguments, or on Windows the native command line that cmd.exe is
// given instead.
struct HostCommand {
  QString program;
  QStringList arguments;
  std::optional<QString> nativeArguments;

  bool operator==(const HostCommand &) const = default;
};

// How a child ended.
struct HostCommandOutcome {
  // False when it could not be started; `error` says why.
  bool started = false;
  // It ran past its limit and was killed with everything it started.
  bool timedOut = false;
  // Only for a child that exited by itself.
  std::optional<int> exitCode;
  QString standardOutput;
  QString standardError;
  QString error;
};

// Waits for `command` to run to its end with `environment`, in its own process tree and without a
// working directory of its own. Past `limit` (none: no limit) the tree is killed. Never throws;
// the event loop runs on while it waits.
QCoro::Task<HostCommandOutcome> runHostCommand(HostCommand command, QProcessEnvironment environment,
                                               std::optional<std::chrono::milliseconds> limit);

} // namespace ostrel
