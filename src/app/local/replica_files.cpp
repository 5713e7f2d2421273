#include "app/local/replica_files.h"

#include "shared/replica/meta_keys.h"
#include "shared/replica/sqlite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <memory>

namespace ostrel {
namespace {

const QString kWalSuffix = QStringLiteral("-wal");
const QString kShmSuffix = QStringLiteral("-shm");
const QString kReplicaSuffix = QStringLiteral(".sqlite3");
// Backups pruned by name; a foreign account's file ends otherwise so that pruning keeps it.
const QString kMovedSuffix = QStringLiteral(".db");

// Large blocks: the replica may be a gigabyte.
constexpr qsizetype kCopyBlockBytes = qsizetype(1) << 20;

constexpr std::string_view kMetaValueSql = "SELECT value FROM meta WHERE key = ?";

QString backupsDirOf(const QString &path) {
  return QFileInfo(path).absoluteDir().filePath(QStringLiteral("backups"));
}

// The local minute of the clock, as in 2024-12-31T2359.
QString minuteStamp(const Clock &clock) {
  return QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toString(QStringLiteral("yyyy-MM-dd'T'HHmm"));
}

// A copy replaces what stands at `target`. Not QFile::copy: it flushes the whole copy to the
// disk before it names it, seconds for a large replica, which the replica's open would wait
// for and every other flush on that disk with it; a backup needs the bytes, not the flush.
void copyReplacing(const QString &source, const QString &target) {
  QFile::remove(target);
  QFile from(source);
  QFile to(target);
  if (!from.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
      !to.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
    return;
  to.setPermissions(from.permissions());
  QByteArray block(kCopyBlockBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 read = from.read(block.data(), block.size());
    if (read == 0)
      return;
    if (read < 0 || to.write(block.constData(), read) != read)
      break;
  }
  // A half copy is no backup.
  to.remove();
}

void pruneBackups(const QDir &backups) {
  QStringList names = backups.entryList({QStringLiteral("*") + kReplicaSuffix}, QDir::Files, QDir::Name);
  while (names.size() > kKeptReplicaBackups) {
    const QString oldest = backups.filePath(names.takeFirst());
    if (!QFile::remove(oldest) || !QFile::remove(oldest + kWalSuffix))
      return;
  }
}

void copyIntoBackups(const QString &path, const QString &stamp) {
  if (!QFileInfo::exists(path))
    return;
  const QString backupsDir = backupsDirOf(path);
  if (!QDir().mkpath(backupsDir))
    return;
  const QString target = backupsDir + QStringLiteral("/replica-") + stamp + kReplicaSuffix;
  copyReplacing(path, target);
  // A "-wal" left from an earlier copy of this minute does not belong to the new copy.
  if (QFileInfo::exists(path + kWalSuffix))
    copyReplacing(path + kWalSuffix, target + kWalSuffix);
  else
    QFile::remove(target + kWalSuffix);
  pruneBackups(QDir(backupsDir));
}

} // namespace

QString appSupportDir() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString replicaStoragePath(const QString &supportDir, const std::optional<QString> &account) {
  return supportDir + QStringLiteral("/replicas/") + account.value_or(QStringLiteral("default")) +
         kReplicaSuffix;
}

QCoro::Task<> backupReplica(QString path, const Clock &clock) {
  // The clock is read here: it belongs to the caller's thread.
  QString stamp = minuteStamp(clock);
  auto copied = std::make_shared<QPromise<void>>();
  QFuture<void> done = copied->future();
  copied->start();
  QThreadPool::globalInstance()->start([path = std::move(path), stamp = std::move(stamp), copied] {
    copyIntoBackups(path, stamp);
    copied->finish();
  });
  co_await done;
}

std::optional<QString> storedOwnerEmail(const QString &path) {
  if (!QFileInfo::exists(path))
    return std::nullopt;
  try {
    const std::unique_ptr<SqliteDb> db = openSqliteFile(path);
    SqliteStatement select = db->prepare(kMetaValueSql);
    select.bind(1, MetaKey::ownerEmail);
    if (select.step() && !select.isNull(0))
      return select.columnText(0);
  } catch (const SqliteError &) {
    // Not a replica yet (no meta table) or not readable: nothing is known of its owner.
  }
  return std::nullopt;
}

QString moveReplicaToBackups(const QString &path, const QString &previousOwnerKey, const Clock &clock) {
  const QString backupsDir = backupsDirOf(path);
  if (!QDir().mkpath(backupsDir))
    throw OstrelError(QStringLiteral("Could not create the backups folder %1").arg(backupsDir));
  const QString base =
      backupsDir + QStringLiteral("/replica-of-") + previousOwnerKey + QLatin1Char('-') + minuteStamp(clock);
  QString target = base + kMovedSuffix;
  for (int copy = 2; QFileInfo::exists(target) || QFileInfo::exists(target + kWalSuffix); ++copy)
    target = base + QLatin1Char('-') + QString::number(copy) + kMovedSuffix;
  if (!QFile::rename(path, target))
    throw OstrelError(
        QStringLiteral("Could not move the replica %1 of another account to %2").arg(path, target));
  // A "-wal" left beside the fresh file would be replayed into it: the move fails as a whole.
  if (QFileInfo::exists(path + kWalSuffix) && !QFile::rename(path + kWalSuffix, target + kWalSuffix)) {
    QFile::rename(target, path);
    throw OstrelError(
        QStringLiteral("Could not move %1 of another account to %2").arg(path + kWalSuffix, target));
  }
  if (QFileInfo::exists(path + kShmSuffix) && !QFile::rename(path + kShmSuffix, target + kShmSuffix))
    QFile::remove(path + kShmSuffix);
  return target;
}

void deleteReplicaFiles(const QString &path) {
  QFile::remove(path);
  QFile::remove(path + kWalSuffix);
  QFile::remove(path + kShmSuffix);
  QDir(QFileInfo(path).absoluteDir().filePath(QStringLiteral("attachments"))).removeRecursively();
}

} // namespace ostrel
