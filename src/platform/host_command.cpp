/*
 * Runs one child process inside a coroutine and folds each way it can end into an outcome. A
 * failed start returns at once; otherwise the wait ends by exit, crash or time-out, the rest of
 * the process group is killed, and both output streams are read last, so a child cut off still
 * yields what it had printed.
 */
#include "platform/host_command.h"

#include "platform/process_start.h"
#include "platform/process_tree.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

namespace ostrel {

QCoro::Task<HostCommandOutcome> runHostCommand(HostCommand command, QProcessEnvironment environment,
                                               std::optional<std::chrono::milliseconds> limit) {
  HostCommandOutcome outcome;
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.setProgram(command.program);
#ifdef Q_OS_WIN
  if (command.nativeArguments)
    process.setNativeArguments(*command.nativeArguments);
  else
    process.setArguments(command.arguments);
#else
  process.setArguments(command.arguments);
#endif
  process.setProcessEnvironment(environment);
  ProcessTree::startsOwnGroup(process);
  process.start();
  if (!co_await ProcessStarted(process)) {
    outcome.error = process.errorString();
    co_return outcome;
  }
  outcome.started = true;
  ProcessGroup group;
  // Remembered right after the start, so killRest() still knows the group once the child itself
  // has gone.
  group.remember(process);
  // QProcess takes -1 as "wait without limit".
  const bool finished =
      co_await qCoro(process).waitForFinished(limit.value_or(std::chrono::milliseconds(-1)));
  if (!finished) {
    outcome.timedOut = true;
    // Dividing by 1000.0 keeps fractions: a limit of 1500 ms reads as 1.5.
    outcome.error = QStringLiteral("нет ответа за %1 с").arg(limit ? limit->count() / 1000.0 : 0.0);
    co_await ProcessTree::killHard(process);
  } else if (process.exitStatus() == QProcess::NormalExit) {
    outcome.exitCode = process.exitCode();
  } else {
    outcome.error = process.errorString();
  }
  // A wrapper that exits leaves nothing of its own behind.
  group.killRest();
  outcome.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
  outcome.standardError = QString::fromLocal8Bit(process.readAllStandardError());
  co_return outcome;
}

} // namespace ostrel
