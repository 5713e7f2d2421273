#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace ostrel {

// The start-up's own lines.
inline const QString kStartLinePrefix = QStringLiteral("Старт: Ostrel ");
inline const QString kStartLineSuffix = QStringLiteral(" (windows)");
inline const QString kPushUnavailablePrefix = QStringLiteral("push: сервис недоступен на этой платформе: ");
inline const QString kPushUnsupportedError = QStringLiteral("unsupported platform: windows");
inline const QString kAgentLinePrefix = QStringLiteral("agent: ");
inline const QString kNotificationDetailsPrefix = QStringLiteral("notification launch details unavailable: ");
inline const QString kLocalNotificationsPrefix = QStringLiteral("local notifications unavailable: ");

// What start-up brings up, one call per step, over the process-wide services; tests record
// the order. Every task here may fail: start-up catches what its step says it catches.
class StartupServices {
public:
  virtual ~StartupServices() = default;

  // Lines: the app log, and the console (standard error).
  virtual void appLog(const QString &line) = 0;
  virtual void console(const QString &line) = 0;

  virtual QCoro::Task<> initAppLog() = 0;
  virtual QCoro::Task<QString> installedAppVersion() = 0;
  // The hooks that log uncaught failures (QML warnings and the rest).
  virtual void setupCrashReporting() = 0;
  virtual QCoro::Task<> initLocalMode() = 0;
  virtual QCoro::Task<> loadTheme() = 0;
  virtual QCoro::Task<> loadRemoteConfig() = 0;
  // The minimum-version gate; when it holds only the update-only frame is shown.
  virtual QCoro::Task<bool> forceUpdateRequired() = 0;
  virtual void showForceUpdateApp(const QString &installedVersion) = 0;

  // The background services, started in this order and not awaited.
  virtual QCoro::Task<> startSync() = 0;
  virtual QCoro::Task<> startBadges() = 0;
  virtual QCoro::Task<> clearNotifications() = 0;
  virtual QCoro::Task<> startNetWatcher() = 0;
  virtual QCoro::Task<> startDeviceHub() = 0;

  // Resume clears notifications, a close stops the bots before the exit.
  virtual void registerLifecycleListener() = 0;
  // The local-notification facility: its launch details, then its initialisation, which
  // this platform refuses.
  virtual QCoro::Task<> readNotificationLaunchDetails() = 0;
  virtual QCoro::Task<> initLocalNotifications() = 0;
  // Starts this machine's bots; one message per bot that did not start.
  virtual QCoro::Task<QStringList> startAgents() = 0;
  virtual void scheduleUpdateCheck() = 0;
  // The router with its first page, shown in the frame.
  virtual void buildRouter() = 0;
  // The window, before the router has a page for it.
  virtual void showAppFrame() = 0;
  // Fetches the remote configuration for the next start; the one in memory stays.
  virtual QCoro::Task<> refreshRemoteConfig() = 0;
  virtual QCoro::Task<> showForcePushOnce() = 0;
};

// Brings the app up in its fixed order; completes once the router shows its first page in the
// frame while the steps that are not awaited go on. The frame shows before the local mode's
// replica is open (its backup may take a while), the steps that need it come after. Never
// fails: every step's failure is caught and logged.
QCoro::Task<> runStartup(StartupServices &services);

} // namespace ostrel
