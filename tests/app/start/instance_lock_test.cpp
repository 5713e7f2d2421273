/*
 * Checks that acquireInstanceLock() gives a data folder to one holder at a time: a pointer for the
 * holder, null for anyone else once the wait is over. The later tests write or take the lock file
 * without it, as a crashed copy or a plain QLockFile would.
 */
#include "app/start/instance_lock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

namespace ostrel {
namespace {

constexpr std::chrono::milliseconds kShortWait{50};

TEST(InstanceLock, OneHolderPerFolderAndFoldersSideBySide) {
  QTemporaryDir first;
  QTemporaryDir second;
  const QString nested = first.filePath(QStringLiteral("not/yet/there"));

  // The nested folder does not exist yet, so taking the lock has to create it.
  auto held = acquireInstanceLock(nested, kShortWait);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(QFile::exists(QDir(nested).filePath(kInstanceLockFileName)));
  EXPECT_EQ(acquireInstanceLock(nested, kShortWait), nullptr);
  EXPECT_NE(acquireInstanceLock(second.path(), kShortWait), nullptr);

  held.reset();
  EXPECT_NE(acquireInstanceLock(nested, kShortWait), nullptr);
}

TEST(InstanceLock, TakesOverTheLockOfADeadHolder) {
  QTemporaryDir dir;
  QProcess ended;
  qint64 deadPid = 0;
  // The id is noted when the process starts, because processId() gives 0 once it has ended.
  QObject::connect(&ended, &QProcess::started, [&] { deadPid = ended.processId(); });
  ended.start(QStringLiteral("true"));
  ASSERT_TRUE(ended.waitForFinished());
  ASSERT_NE(deadPid, 0);
  // The lock file as a copy that crashed left it: its pid, its name, this host.
  QFile file(dir.filePath(kInstanceLockFileName));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::number(deadPid) + "\nostrel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  file.close();

  EXPECT_NE(acquireInstanceLock(dir.path(), kShortWait), nullptr);
}

TEST(InstanceLock, HoldsAgainstTheLockFileOfAnEarlierBuild) {
  QTemporaryDir dir;
  const QString path = dir.filePath(kInstanceLockFileName);
  {
    QLockFile earlier(path);
    // Zero turns off expiry by age, so the lock's age never makes it stale.
    earlier.setStaleLockTime(0);
    ASSERT_TRUE(earlier.tryLock(0));
    EXPECT_EQ(acquireInstanceLock(dir.path(), kShortWait), nullptr);
  }
  const auto held = acquireInstanceLock(dir.path(), kShortWait);
  ASSERT_NE(held, nullptr);
  // The other direction: a plain QLockFile is refused while the new lock is held, so both must use
  // the same file and format.
  QLockFile earlier(path);
  earlier.setStaleLockTime(0);
  EXPECT_FALSE(earlier.tryLock(0));
}

} // namespace
} // namespace ostrel
