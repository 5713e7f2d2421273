#include "app/start/instance_lock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

constexpr std::chrono::milliseconds kRetryPause{100};

// Whether `path` still names the file open at `fd`.
bool namesOpenFile(const QByteArray &path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether the file at `path` has a live holder; a stale one is removed while this check holds
// its advisory lock, so that no other starter takes it meanwhile.
bool heldByLiveCopy(const QByteArray &path) {
  const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return errno != ENOENT;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  // Another starter may have replaced the stale file meanwhile: only this same file goes.
  if (!held && namesOpenFile(path, fd))
    ::unlink(path.constData());
  ::close(fd);
  return held;
}

} // namespace

InstanceLock::InstanceLock(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}

InstanceLock::~InstanceLock() {
  // Removed before its advisory lock ends: a starter that still finds the file finds it held.
  QFile::remove(m_path);
  ::close(m_fd);
}

std::unique_ptr<InstanceLock> InstanceLock::tryTake(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  // Thrice: once more after a stale file is removed, once more after a starter removed ours.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST || heldByLiveCopy(native))
        return nullptr;
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return nullptr;
    }
    // Between the file's creation and its advisory lock, another starter could find it unlocked,
    // take it for a dead holder's and remove it: a lock on a removed file holds nothing.
    if (!namesOpenFile(native, fd)) {
      ::close(fd);
      continue;
    }
    // What the holder is, in the form earlier builds' lock files had, for whoever looks.
    const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                              QCoreApplication::applicationName().toUtf8() + '\n' +
                              QSysInfo::machineHostName().toUtf8() + '\n';
    // The lock is the file and its advisory lock; its text only informs.
    [[maybe_unused]] const ssize_t written = ::write(fd, holder.constData(), size_t(holder.size()));
    return std::unique_ptr<InstanceLock>(new InstanceLock(path, fd));
  }
  return nullptr;
}

std::unique_ptr<InstanceLock> acquireInstanceLock(const QString &dataDir, std::chrono::milliseconds wait) {
  QDir().mkpath(dataDir);
  const QString path = QDir(dataDir).filePath(kInstanceLockFileName);
  // A live holder keeps its lock however long it runs; only a dead one's lock is stale.
  const QDeadlineTimer deadline(wait);
  for (;;) {
    if (std::unique_ptr<InstanceLock> lock = InstanceLock::tryTake(path))
      return lock;
    if (deadline.hasExpired())
      return nullptr;
    QThread::msleep(
        static_cast<unsigned long>(std::min<qint64>(kRetryPause.count(), deadline.remainingTime())));
  }
}

std::chrono::milliseconds takeInstanceLockWait() {
  const bool restart = qEnvironmentVariable(kRestartMarkerVariable) == QLatin1String("1");
  qunsetenv(kRestartMarkerVariable);
  return restart ? kInstanceLockWait : std::chrono::milliseconds(0);
}

} // namespace ostrel
