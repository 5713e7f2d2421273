/*
 * Moves settings and data from one pair of locations to another by renaming, and leaves alone what
 * the target already has. moveLegacyFolders holds the old folder's instance lock while the data
 * and then the settings move. An entry that fails is named on standard error and the others still
 * go.
 */
#include "app/start/app_folders.h"

#include "app/start/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace ostrel {
namespace {

void tellFailedMove(const QString &from, const QString &to) {
  std::fputs(QStringLiteral("ostrel: could not move %1 to %2\n").arg(from, to).toUtf8().constData(), stderr);
}

void moveSettingsFile(const QString &from, const QString &to) {
  if (from == to || !QFileInfo::exists(from) || QFileInfo::exists(to))
    return;
  QDir().mkpath(QFileInfo(to).absolutePath());
  if (!QFile::rename(from, to)) {
    tellFailedMove(from, to);
    return;
  }
  // Only an emptied folder goes.
  QDir().rmdir(QFileInfo(from).absolutePath());
}

void moveDataEntries(const QString &from, const QString &to) {
  QDir().mkpath(to);
  // The closing slash lets an entry that is `to` itself match as well as a parent of it. For
  // /a/Ostrel/data/ the entry /a/ostrel is skipped, but /a/ost is not.
  const QString inside = QDir::cleanPath(to) + u'/';
  for (const QFileInfo &entry :
       QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    // moveLegacyFolders holds this lock during the move, so its file has to stay in the old
    // folder.
    if (entry.fileName() == kInstanceLockFileName)
      continue;
    // Where names differ only in case, the new folder may lie inside the old one.
    if (inside.startsWith(QDir::cleanPath(entry.absoluteFilePath()) + u'/', Qt::CaseInsensitive))
      continue;
    const QString target = QDir(to).filePath(entry.fileName());
    if (QFileInfo::exists(target) || !QDir().rename(entry.absoluteFilePath(), target))
      tellFailedMove(entry.absoluteFilePath(), target);
  }
}

} // namespace

AppFolders AppFolders::current() {
  return AppFolders{.settingsFile = QSettings().fileName(),
                    .dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)};
}

bool moveLegacyFolders(const AppFolders &from, const AppFolders &to, std::chrono::milliseconds wait) {
  // With no separate old data folder there is no lock to wait for, but the settings file may still
  // move.
  const bool oldData = from.dataDir != to.dataDir && QFileInfo(from.dataDir).isDir();
  std::unique_ptr<InstanceLock> oldLock;
  if (oldData) {
    oldLock = acquireInstanceLock(from.dataDir, wait);
    // Leaves before the settings move as well, so both stay together for a later attempt.
    if (!oldLock)
      return false;
    moveDataEntries(from.dataDir, to.dataDir);
  }
  moveSettingsFile(from.settingsFile, to.settingsFile);
  if (oldData) {
    // The lock's file lies in the folder, so the lock goes first. rmdir removes only an empty
    // folder, so entries that could not be moved survive.
    oldLock.reset();
    QDir().rmdir(from.dataDir);
  }
  return true;
}

} // namespace ostrel
