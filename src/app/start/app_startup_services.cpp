/*
 * Carries out each start-up step that runStartup() orders, mostly by forwarding it to a
 * process-wide service; the order itself is not kept here. What this object holds is the engine,
 * the window shown in it and the two helpers that follow resume and close. showAppFrame() or
 * showForceUpdateApp() fills the window, and registerLifecycleListener() and showForcePushOnce()
 * read it later. The frame and the close watcher may come in either order: whichever is second
 * joins them.
 */
#include "app/start/app_startup_services.h"

#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/app_info.h"
#include "app/cloud_ostrel.h"
#include "app/local/app_badge_service.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/net_watcher.h"
#include "app/local/remote_config_store.h"
#include "app/local/sync_service.h"
#include "app/local/theme_store.h"
#include "app/main_window.h"
#include "app/nav/router.h"
#include "app/page/bot_setup/bot_screens.h"
#include "app/update/force_update.h"
#include "app/update/update_windows.h"
#include "platform/updater.h"
#include "shared/utils/run_detached.h"

#include <QGuiApplication>

#include <cstdio>
#include <stdexcept>

namespace ostrel {
// The engine is kept by reference, so it must outlive this object.
AppStartupServices::AppStartupServices(QQmlApplicationEngine &engine) : m_engine(engine) {}

void AppStartupServices::appLog(const QString &line) {
  AppLog::instance().add(line);
}

void AppStartupServices::console(const QString &line) {
  // The temporary UTF-8 array lives until the whole expression ends, so the pointer stays valid
  // for the write.
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

QCoro::Task<> AppStartupServices::initAppLog() {
  co_await AppLog::instance().init();
}

QCoro::Task<QString> AppStartupServices::installedAppVersion() {
  // The qualified name reaches the free function; without it the call would find this member and
  // recurse.
  QString version = co_await ostrel::installedAppVersion();
  co_return version;
}

// The engine is both sender and context of the connection, and neither hook captures this object,
// so neither depends on its lifetime.
void AppStartupServices::setupCrashReporting() {
  // The framework's errors are the QML engine's warnings; the rest reach the detached-task
  // guard, which every QML-callable entry runs its work under.
  QObject::connect(&m_engine, &QQmlEngine::warnings, &m_engine, [](const QList<QQmlError> &warnings) {
    // One signal can carry several warnings; each gets its own log line.
    for (const QQmlError &warning : warnings)
      AppLog::instance().add(kFrameworkErrorPrefix + warning.toString());
  });
  setDetachedFailureHook(
      [](const QString &error) { AppLog::instance().add(kOutsideFrameworkErrorPrefix + error); });
}

QCoro::Task<> AppStartupServices::initLocalMode() {
  co_await LocalMode::instance().init();
}

QCoro::Task<> AppStartupServices::loadTheme() {
  co_await ThemeStore::instance().load();
}

QCoro::Task<> AppStartupServices::loadRemoteConfig() {
  co_await RemoteConfigStore::instance().load();
}

QCoro::Task<bool> AppStartupServices::forceUpdateRequired() {
  // Reads the configuration store, so loadRemoteConfig() has to finish first, as runStartup() sees
  // to.
  const bool required =
      co_await ostrel::forceUpdateRequired(RemoteConfigStore::instance(), &ostrel::installedAppVersion);
  co_return required;
}

void AppStartupServices::showForceUpdateApp(const QString &installedVersion) {
  // The pointer is a QPointer: it turns null by itself once the window is destroyed.
  m_window = loadForceUpdateWindow(m_engine, installedVersion);
  if (!m_window) {
    console(QStringLiteral("ostrel: the update window failed to load"));
    QCoreApplication::exit(1);
  }
}

QCoro::Task<> AppStartupServices::startSync() {
  co_await SyncService::instance().start();
}

QCoro::Task<> AppStartupServices::startBadges() {
  AppBadgeService::instance().start();
  // Makes this a coroutine, so an exception from start() is kept in the task for whoever awaits it
  // instead of leaving the call itself.
  co_return;
}

QCoro::Task<> AppStartupServices::clearNotifications() {
  co_await AppBadgeService::clearNotifications();
}

QCoro::Task<> AppStartupServices::startNetWatcher() {
  NetWatcher::instance().start();
  co_return;
}

QCoro::Task<> AppStartupServices::startDeviceHub() {
  co_await DeviceHub::instance().start();
}

void AppStartupServices::registerLifecycleListener() {
  m_lifecycle = std::make_unique<AppLifecycle>();
  // Connected before followApplication(), so that no resume reported from then on is missed.
  QObject::connect(m_lifecycle.get(), &AppLifecycle::resumed, [] {
    // A slot cannot await, so the task runs detached under a name for its failure.
    runDetached(AppBadgeService::clearNotifications(), QStringLiteral("clearing notifications"));
  });
  m_lifecycle->followApplication();
  // exit() ends the event loop; quit() would ask every window to close again, which the exit
  // refuses.
  m_exit = std::make_unique<AppExit>(
      [](QString reason) { return AgentService::instance().stopAll(std::move(reason)); },
      [] { QCoreApplication::exit(0); }, [](const QString &line) { AppLog::instance().add(line); });
  // The frame shows before the listener is registered.
  if (m_window)
    m_exit->watch(m_window);
}

QCoro::Task<> AppStartupServices::readNotificationLaunchDetails() {
  // Nothing launches the app from a notification here.
  co_return;
}

QCoro::Task<> AppStartupServices::initLocalNotifications() {
  // Raised inside the task: runStartup() catches it at its await, prints it to the console and
  // goes on. The co_return below is not reached, but makes this function a coroutine.
  throw std::runtime_error(kNoWindowsNotificationSettings.toStdString());
  co_return;
}

QCoro::Task<QStringList> AppStartupServices::startAgents() {
  // An empty list means no failure to report; runStartup() prints each message as a console line
  // of its own.
  QStringList failures = co_await AgentService::instance().startAll();
  co_return failures;
}

void AppStartupServices::scheduleUpdateCheck() {
  checkForDesktopUpdates(Updater::instance());
}

void AppStartupServices::buildRouter() {
  // The hooks go in before the first navigation, so they are in place for whatever route follows.
  installBotScreenHooks();
  // The projects list at "/" is the login gate: it sends a signed-out user on.
  Router::instance().go(QStringLiteral("/"));
}

void AppStartupServices::showAppFrame() {
  m_window = loadMainWindow(m_engine);
  if (!m_window) {
    console(QStringLiteral("ostrel: the main window failed to load"));
    QCoreApplication::exit(1);
    // Leaves before the watch below, which needs a window.
    return;
  }
  // Without the lifecycle listener (the update-only app, or a start still opening the replica)
  // a close exits at once.
  if (m_exit)
    m_exit->watch(m_window);
}

QCoro::Task<> AppStartupServices::refreshRemoteConfig() {
  // The fetch is passed as a coroutine that captures nothing, so it depends on no state of this
  // object.
  co_await RemoteConfigStore::instance().refresh([]() -> QCoro::Task<Json> {
    Json config = co_await cloudOstrel().getConfig();
    co_return config;
  });
}

// The two callbacks capture this object and read the window when called, not now, so a window that
// is hidden or already destroyed counts as not ready. runStartup() does not await this task, so
// the object must outlive it.
QCoro::Task<> AppStartupServices::showForcePushOnce() {
  // The services live as long as the app runs.
  ForcePushParts parts{
      .config = RemoteConfigStore::instance(),
      .preferences = Preferences::instance(),
      .navigatorReady = [this] { return m_window && m_window->isVisible(); },
      .show = [this](const RemoteForcePush &notice) { showForcePushDialog(m_window, notice); },
  };
  co_await ostrel::showForcePushOnce(std::move(parts));
}

} // namespace ostrel
