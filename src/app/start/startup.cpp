#include "app/start/startup.h"

#include "app/kit/alert_if_fail.h"
#include "shared/utils/run_detached.h"

#include <exception>

namespace ostrel {
namespace {

// Runs a step whose failure start-up survives; the failure is handed to `onFailure`.
template <typename Step, typename OnFailure> QCoro::Task<> survive(Step step, OnFailure onFailure) {
  std::exception_ptr failure;
  try {
    co_await step();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    onFailure(failureMessage(failure));
}

QCoro::Task<> logStartLine(StartupServices *services) {
  const QString version = co_await services->installedAppVersion();
  services->appLog(kStartLinePrefix + version + kStartLineSuffix);
}

QCoro::Task<> startAgents(StartupServices *services) {
  const QStringList messages = co_await services->startAgents();
  for (const QString &message : messages)
    services->console(kAgentLinePrefix + message);
}

QCoro::Task<> ignoreFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

} // namespace

QCoro::Task<> runStartup(StartupServices &services) {
  StartupServices *const s = &services;
  // The services each catch their own failures; what still escapes must not stop the start.
  co_await survive([s] { return s->initAppLog(); }, [](const QString &) {});
  runDetached(logStartLine(s), QStringLiteral("the start line"));
  // No push service on this platform: its options lookup fails, and that is all of it.
  s->appLog(kPushUnavailablePrefix + kPushUnsupportedError);
  s->setupCrashReporting();
  // The replica opens once its backup is copied, on a worker: the steps that need no replica go
  // on meanwhile, and the frame shows before those that do.
  QCoro::Task<> localMode = survive([s] { return s->initLocalMode(); }, [](const QString &) {});
  co_await survive([s] { return s->loadTheme(); }, [](const QString &) {});
  co_await survive([s] { return s->loadRemoteConfig(); }, [](const QString &) {});

  bool gated = false;
  co_await survive([s, &gated]() -> QCoro::Task<> { gated = co_await s->forceUpdateRequired(); },
                   [](const QString &) {});
  if (!gated)
    s->showAppFrame();
  co_await std::move(localMode);
  if (gated) {
    QString version;
    co_await survive([s, &version]() -> QCoro::Task<> { version = co_await s->installedAppVersion(); },
                     [](const QString &) {});
    s->showForceUpdateApp(version);
    co_return;
  }

  runDetached(s->startSync(), QStringLiteral("the sync start"));
  runDetached(s->startBadges(), QStringLiteral("the badge service"));
  runDetached(ignoreFailure(s->clearNotifications()), QStringLiteral("clearing notifications"));
  runDetached(s->startNetWatcher(), QStringLiteral("the network watcher"));
  runDetached(s->startDeviceHub(), QStringLiteral("the device hub"));

  s->registerLifecycleListener();
  co_await survive([s] { return s->readNotificationLaunchDetails(); },
                   [s](const QString &error) { s->console(kNotificationDetailsPrefix + error); });
  co_await survive([s] { return s->initLocalNotifications(); },
                   [s](const QString &error) { s->console(kLocalNotificationsPrefix + error); });
  runDetached(startAgents(s), QStringLiteral("the bots' start"));
  s->scheduleUpdateCheck();
  s->buildRouter();
  runDetached(ignoreFailure(s->refreshRemoteConfig()), QStringLiteral("the remote configuration refresh"));
  runDetached(s->showForcePushOnce(), QStringLiteral("the server notice"));
}

} // namespace ostrel
