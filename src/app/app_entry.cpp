#include "app/app_entry.h"

#include "app/start/app_startup_services.h"
#include "app/start/instance_lock.h"
#include "shared/utils/run_detached.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Tests of the executable shorten the wait for a held data folder.
std::chrono::milliseconds instanceLockWait() {
  bool ok = false;
  const int ms = qEnvironmentVariableIntValue("OSTREL_INSTANCE_LOCK_WAIT_MS", &ok);
  return ok && ms >= 0 ? std::chrono::milliseconds(ms) : ostrel::kInstanceLockWait;
}

} // namespace

int ostrelAppMain(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_APP_VERSION));
  // Held until the process ends; a second copy on this data folder leaves quietly.
  const auto instanceLock = ostrel::acquireInstanceLock(
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), instanceLockWait());
  if (!instanceLock) {
    std::fputs(ostrel::kAlreadyRunningLine, stdout);
    return 0;
  }
  QQmlApplicationEngine engine;
  ostrel::AppStartupServices services(engine);
  ostrel::runDetached(ostrel::runStartup(services), QStringLiteral("the start-up"));
  return QGuiApplication::exec();
}
