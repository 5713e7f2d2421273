#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace ostrel {

// How long a restart's new copy waits for the folder's lock, so that it comes up while the old
// copy is still exiting.
inline constexpr std::chrono::milliseconds kInstanceLockWait{10'000};
// The environment variable, set to "1", that marks a start as a restart of the app: the app is
// restarted without arguments, so the mark travels in its environment.
inline constexpr const char *kRestartMarkerVariable = "OSTREL_RESTART";
// The lock's file name inside the application-data folder.
inline const QString kInstanceLockFileName = QStringLiteral("ostrel.lock");
// What a start prints when another copy of the app holds its data folder.
inline constexpr const char *kAlreadyRunningLine = "ostrel: already running\n";

// A held lock file: its file exists while the lock lives and carries an advisory lock of the
// system, which ends with the holder's process, so a file left by a copy that died is known
// as stale. Nothing of it waits for the disk: the start takes it before its window shows.
class InstanceLock {
public:
  // The lock at `path`; null while a live holder has it.
  static std::unique_ptr<InstanceLock> tryTake(const QString &path);
  ~InstanceLock();
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

private:
  InstanceLock(QString path, int fd);
  QString m_path;
  int m_fd;
};

// One app per data folder: two copies on one replica would stamp operations with one device
// id from two clocks, run every bot twice and trim one app log twice. Takes the lock in
// `dataDir` (creating the folder), waiting at most `wait` for a live holder; a lock whose
// holder has died is taken over. Null when the folder stays held; the lock holds for the
// life of the result.
std::unique_ptr<InstanceLock> acquireInstanceLock(const QString &dataDir, std::chrono::milliseconds wait);

// How long this start waits for a held data folder: kInstanceLockWait when it carries the
// restart marker, else nothing, so a second start says so at once. Clears the marker, so that
// nothing this copy starts inherits it.
std::chrono::milliseconds takeInstanceLockWait();

} // namespace ostrel
