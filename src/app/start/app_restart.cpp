#include "app/start/app_restart.h"

#include "app/agent_host/agent_service.h"
#include "app/local/app_log.h"
#include "app/start/instance_lock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <stdexcept>

namespace ostrel {

QCoro::Task<> restartApp(AppRestartParts parts) {
  co_await runExitSteps(parts.stopAll, parts.log);
  if (!parts.startNewInstance()) {
    co_await parts.startAll();
    throw std::runtime_error(
        (kRestartStartFailedPrefix + QCoreApplication::applicationFilePath()).toStdString());
  }
  parts.exit(0);
}

QCoro::Task<> restartApp() {
  AppRestartParts parts{
      .stopAll = [](QString reason) { return AgentService::instance().stopAll(std::move(reason)); },
      .startNewInstance =
          [] {
            const QString program = QCoreApplication::applicationFilePath();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kRestartMarkerVariable), QStringLiteral("1"));
            QProcess process;
            process.setProgram(program);
            process.setWorkingDirectory(QFileInfo(program).absolutePath());
            process.setProcessEnvironment(env);
            // Not this copy's channels: once it has exited, whoever read them may be gone, and
            // the new copy's first line of output would end it with SIGPIPE.
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            return process.startDetached();
          },
      .startAll = []() -> QCoro::Task<> { co_await AgentService::instance().startAll(); },
      // exit(), not quit(): quit() asks every window to close, which the exit refuses.
      .exit = [](int code) { QCoreApplication::exit(code); },
      .log = [](const QString &line) { AppLog::instance().add(line); },
  };
  co_await restartApp(std::move(parts));
}

} // namespace ostrel
