#pragma once

#include "app/start/app_lifecycle.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace ostrel {

// What a restart does, one step each, so that tests can watch the order.
struct AppRestartParts {
  // The exit's own steps: the bots stopped with kExitStopReason.
  AppExit::StopAll stopAll;
  // Starts the new copy of the app, detached; false when it could not be started.
  std::function<bool()> startNewInstance;
  // Starts the bots again when the new copy could not be started, so nothing is left stopped.
  std::function<QCoro::Task<>()> startAll;
  std::function<void(int code)> exit;
  std::function<void(const QString &)> log;
};

// The failure a restart raises when the new copy could not be started; this copy keeps running.
inline const QString kRestartStartFailedPrefix = QStringLiteral("перезапуск не удался: не стартовал ");

// Restarts the app: the exit's steps (the bots stopped, a failure logged), then the new copy,
// then exit code 0. The new copy waits for the data folder's lock, which this one holds until it
// has exited. When the new copy cannot start, the bots start again and this raises.
QCoro::Task<> restartApp(AppRestartParts parts);

// The same over the app's own services: its executable again, without arguments, in its folder,
// with the restart marker in its environment.
QCoro::Task<> restartApp();

} // namespace ostrel
