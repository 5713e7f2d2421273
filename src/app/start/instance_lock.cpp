#include "app/start/instance_lock.h"

#include <QDir>

namespace ostrel {

std::unique_ptr<QLockFile> acquireInstanceLock(const QString &dataDir, std::chrono::milliseconds wait) {
  QDir().mkpath(dataDir);
  auto lock = std::make_unique<QLockFile>(QDir(dataDir).filePath(kInstanceLockFileName));
  // A live holder keeps its lock however long it runs; only a dead one's lock is stale.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(static_cast<int>(wait.count())))
    return nullptr;
  return lock;
}

std::chrono::milliseconds takeInstanceLockWait() {
  const bool restart = qEnvironmentVariable(kRestartMarkerVariable) == QLatin1String("1");
  qunsetenv(kRestartMarkerVariable);
  return restart ? kInstanceLockWait : std::chrono::milliseconds(0);
}

} // namespace ostrel
