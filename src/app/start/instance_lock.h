#pragma once

#include <QLockFile>
#include <QString>

#include <chrono>
#include <memory>

namespace ostrel {

// How long a second start waits for the folder's lock, so that a restart whose old copy is
// still exiting comes up.
inline constexpr std::chrono::milliseconds kInstanceLockWait{10'000};
// The lock's file name inside the application-data folder.
inline const QString kInstanceLockFileName = QStringLiteral("ostrel.lock");
// What a start prints when another copy of the app holds its data folder.
inline constexpr const char *kAlreadyRunningLine = "ostrel: already running\n";

// One app per data folder: two copies on one replica would stamp operations with one device
// id from two clocks, run every bot twice and trim one app log twice. Takes the lock in
// `dataDir` (creating the folder), waiting at most `wait` for a live holder; a lock whose
// holder has died is taken over. Null when the folder stays held; the lock holds for the
// life of the result.
std::unique_ptr<QLockFile> acquireInstanceLock(const QString &dataDir,
                                               std::chrono::milliseconds wait = kInstanceLockWait);

} // namespace ostrel
