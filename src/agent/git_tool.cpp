/*
 * Starts git, waits for its end and collects the exit code and both output streams; a git that
 * cannot be started yields only an error text.
 */
#include "agent/git_tool.h"

#include <QCoroProcess>
#include <QProcess>

namespace ostrel {

QCoro::Task<GitOutput> runGit(QStringList arguments, QString workingDir) {
  QProcess process;
  process.setProgram(QStringLiteral("git"));
  process.setArguments(arguments);
  if (!workingDir.isEmpty())
    process.setWorkingDirectory(workingDir);
  GitOutput output;
  process.start();
  // Exec success or failure is reported at once through the child's pipe.
  if (!process.waitForStarted(-1)) {
    output.err = process.errorString();
    co_return output;
  }
  output.started = true;
  co_await qCoro(process).waitForFinished(-1);
  // After a crash exitCode() means nothing, so -1 stands in for it and ok() gives false.
  output.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  output.out = QString::fromUtf8(process.readAllStandardOutput());
  output.err = QString::fromUtf8(process.readAllStandardError());
  co_return output;
}

} // namespace ostrel
