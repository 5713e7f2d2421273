#pragma once

#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ostrel {

// The file work around the replica database: where it lives, its backups, moving a foreign
// account's file aside and deleting it at sign-out. Nothing here opens the replica itself.

// How many copies "backups" keeps.
inline constexpr int kKeptReplicaBackups = 5;

// The application-support folder of the app: its application-data location.
QString appSupportDir();

// supportDir + "/replicas/" + (account, or "default") + ".sqlite3".
QString replicaStoragePath(const QString &supportDir, const std::optional<QString> &account);

// Copies the database at `path` (and its "-wal") into "backups" beside it, stamped with the
// clock's local minute, and prunes the oldest copies. Every failure is ignored. The copy runs
// on a worker thread, so that a large file does not hold the caller's event loop; the task
// completes on the caller's thread once the copy and the pruning are done.
QCoro::Task<> backupReplica(QString path, const Clock &clock);

// The "owner_email" stored in the database at `path`; none when the file, its meta table or
// the key is missing, or the file cannot be read.
std::optional<QString> storedOwnerEmail(const QString &path);

// Moves the database at `path` with its "-wal" and "-shm" into "backups" beside it, under a name
// that tells whose it was and that pruning never touches; gives the new path of the database.
// Throws OstrelError when the database cannot be moved.
QString moveReplicaToBackups(const QString &path, const QString &previousOwnerEmail, const Clock &clock);

// Deletes the database at `path`, its "-wal" and "-shm" and the "attachments" folder beside it;
// "backups" and other accounts' databases stay. Every failure is ignored.
void deleteReplicaFiles(const QString &path);

} // namespace ostrel
