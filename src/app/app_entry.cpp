#include "app/app_entry.h"

#include "app/app_info.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/qt_translations.h"
#include "app/start/app_folders.h"
#include "app/start/app_restart.h"
#include "app/start/app_startup_services.h"
#include "app/start/instance_lock.h"
#include "shared/utils/run_detached.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <cstdio>

int ostrelAppMain(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_APP_VERSION));
  // Where earlier builds, which named no organisation, kept everything.
  const ostrel::AppFolders legacy = ostrel::AppFolders::current();
  QCoreApplication::setOrganizationName(ostrel::kAppOrganization);
  const ostrel::AppFolders folders = ostrel::AppFolders::current();
  const std::chrono::milliseconds wait = ostrel::takeInstanceLockWait();
  // Held until the process ends; a second copy on this data folder leaves quietly.
  const auto instanceLock = ostrel::acquireInstanceLock(folders.dataDir, wait);
  if (!instanceLock || !ostrel::moveLegacyFolders(legacy, folders, wait)) {
    std::fputs(ostrel::kAlreadyRunningLine, stdout);
    return 0;
  }
  // Qt's own dialogs speak the app's language.
  const ostrel::QtTranslations qtTexts(ostrel::ActiveLocalizations::instance());
  QQmlApplicationEngine engine;
  ostrel::AppStartupServices services(engine);
  ostrel::runDetached(ostrel::runStartup(services), QStringLiteral("the start-up"));
  return QGuiApplication::exec();
}

void ostrelAppRestart() {
  ostrel::runDetached(ostrel::restartApp(), QStringLiteral("the restart"));
}
