#pragma once

#include "app/start/app_lifecycle.h"
#include "app/start/startup.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace ostrel {

// Why this platform refuses the local-notification facility.
inline const QString kNoWindowsNotificationSettings =
    QStringLiteral("no settings for this platform were given to the notification facility");
// The uncaught-failure hooks' app-log lines.
inline const QString kFrameworkErrorPrefix = QStringLiteral("💥 ");
inline const QString kOutsideFrameworkErrorPrefix = QStringLiteral("💥 вне фреймворка: ");

// The start-up over the app's own process-wide services, showing its frame in `engine`.
class AppStartupServices final : public StartupServices {
public:
  explicit AppStartupServices(QQmlApplicationEngine &engine);

  // The frame, once shown; null before or when its QML failed to load.
  QQuickWindow *window() const { return m_window; }

  void appLog(const QString &line) override;
  void console(const QString &line) override;
  QCoro::Task<> initAppLog() override;
  QCoro::Task<QString> installedAppVersion() override;
  void setupCrashReporting() override;
  QCoro::Task<> initLocalMode() override;
  QCoro::Task<> loadTheme() override;
  QCoro::Task<> loadRemoteConfig() override;
  QCoro::Task<bool> forceUpdateRequired() override;
  void showForceUpdateApp(const QString &installedVersion) override;
  QCoro::Task<> startSync() override;
  QCoro::Task<> startBadges() override;
  QCoro::Task<> clearNotifications() override;
  QCoro::Task<> startNetWatcher() override;
  QCoro::Task<> startDeviceHub() override;
  void registerLifecycleListener() override;
  QCoro::Task<> readNotificationLaunchDetails() override;
  QCoro::Task<> initLocalNotifications() override;
  QCoro::Task<QStringList> startAgents() override;
  void scheduleUpdateCheck() override;
  void buildRouter() override;
  void showAppFrame() override;
  QCoro::Task<> refreshRemoteConfig() override;
  QCoro::Task<> showForcePushOnce() override;

private:
  QQmlApplicationEngine &m_engine;
  QPointer<QQuickWindow> m_window;
  std::unique_ptr<AppLifecycle> m_lifecycle;
  std::unique_ptr<AppExit> m_exit;
};

} // namespace ostrel
