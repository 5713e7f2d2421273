#pragma once

#include <QLockFile>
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

// One app per data folder: two copies on one replica would stamp operations with one device
// id from two clocks, run every bot twice and trim one app log twice. Takes the lock in
// `dataDir` (creating the folder), waiting at most `wait` for a live holder; a lock whose
// holder has died is taken over. Null when the folder stays held; the lock holds for the
// life of the result.
std::unique_ptr<QLockFile> acquireInstanceLock(const QString &dataDir, std::chrono::milliseconds wait);

// How long this start waits for a held data folder: kInstanceLockWait when it carries the
// restart marker, else nothing, so a second start says so at once. Clears the marker, so that
// nothing this copy starts inherits it.
std::chrono::milliseconds takeInstanceLockWait();

} // namespace ostrel
