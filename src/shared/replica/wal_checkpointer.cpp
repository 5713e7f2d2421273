#include "shared/replica/wal_checkpointer.h"

#include <QDebug>

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace ostrel {
namespace {

// How long the worker waits for the writer's transaction before it leaves the log to the next
// commit's request (as long as the replica's own writes wait), and how often it asks meanwhile:
// often, so that a writer's commit waits for it only as long (see onCommit).
constexpr std::chrono::milliseconds lockWait{5000};
constexpr std::chrono::microseconds lockRetry{100};
// How long a commit waits for the worker to take the lock at most.
constexpr std::chrono::milliseconds handOverWait{20};

int retryForTheLock(void *, int tries) {
  if (tries * lockRetry >= lockWait)
    return 0;
  std::this_thread::sleep_for(lockRetry);
  return 1;
}

QString fileOf(const SqliteDb &db) {
  return QString::fromUtf8(sqlite3_db_filename(db.handle(), "main"));
}

void rollbackQuietly(SqliteDb &db) noexcept {
  try {
    db.exec("ROLLBACK");
  } catch (...) {
  }
}

} // namespace

std::unique_ptr<WalCheckpointer> WalCheckpointer::install(SqliteDb &writer, int thresholdPages,
                                                          Worker worker) {
  // A database without a file of its own (in memory, temporary) has no log to copy.
  const char *file = sqlite3_db_filename(writer.handle(), "main");
  if (!file || *file == '\0')
    return nullptr;
  std::unique_ptr<SqliteDb> own;
  std::unique_ptr<SqliteDb> locker;
  std::unique_ptr<SqliteDb> restarter;
  try {
    own = openSqliteFile(QString::fromUtf8(file));
    locker = openSqliteFile(QString::fromUtf8(file));
    restarter = openSqliteFile(QString::fromUtf8(file));
    // A connection learns that the file keeps a log when it first reads it; until then a
    // checkpoint does nothing.
    own->exec("SELECT COUNT(*) FROM sqlite_schema");
    sqlite3_busy_handler(locker->handle(), &retryForTheLock, nullptr);
    sqlite3_busy_handler(restarter->handle(), &retryForTheLock, nullptr);
    // Its one write changes nothing, so its commit need not wait for the disk; the log's header
    // that a new start of the log writes is synced all the same.
    restarter->exec("PRAGMA synchronous=NORMAL");
  } catch (const SqliteError &error) {
    qWarning().noquote() << "replica: the log is copied back on the writing thread:" << error.message();
    return nullptr;
  }
  std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(
      writer, std::move(own), std::move(locker), std::move(restarter), thresholdPages, std::move(worker)));
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::onCommit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::WalCheckpointer(SqliteDb &writer, std::unique_ptr<SqliteDb> own,
                                 std::unique_ptr<SqliteDb> locker, std::unique_ptr<SqliteDb> restarter,
                                 int thresholdPages, Worker worker)
    : m_writer(writer), m_own(std::move(own)), m_locker(std::move(locker)), m_restarter(std::move(restarter)),
      m_thresholdPages(thresholdPages), m_worker(std::move(worker)) {
  // One thread: checkpoints of one file run one after the other.
  m_thread.setMaxThreadCount(1);
}

WalCheckpointer::~WalCheckpointer() {
  sqlite3_wal_autocheckpoint(m_writer.handle(), defaultThresholdPages);
  m_thread.waitForDone();
}

int WalCheckpointer::onCommit(void *self, sqlite3 *, const char *, int pages) {
  auto &checkpointer = *static_cast<WalCheckpointer *>(self);
  // The worker waits for the lock, which this commit has let go: it takes it before this
  // thread's next write could.
  for (const auto until = std::chrono::steady_clock::now() + handOverWait;
       checkpointer.m_wantsLock && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  if (pages < checkpointer.m_thresholdPages || checkpointer.m_asked)
    return SQLITE_OK;
  checkpointer.m_asked = true;
  const auto run = [&checkpointer] { checkpointer.checkpoint(); };
  if (checkpointer.m_worker)
    checkpointer.m_worker(run);
  else
    checkpointer.m_thread.start(run);
  return SQLITE_OK;
}

void WalCheckpointer::checkpoint() {
  // Passes without the lock until one finds no commit made during the one before: all of the log
  // is copied then, and it starts again at once. A log grown long while commits went on is copied
  // to its end holding the lock.
  int previousLogPages = -1;
  bool allCopied = false;
  for (;;) {
    int logPages = 0;
    int copiedPages = 0;
    const int code = sqlite3_wal_checkpoint_v2(m_own->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages,
                                               &copiedPages);
    if (code != SQLITE_OK) {
      // Busy: another connection is checkpointing the same file, which is as good.
      if ((code & 0xff) != SQLITE_BUSY)
        qWarning().noquote() << QStringLiteral("replica: copying the log back into %1 failed: %2")
                                    .arg(fileOf(*m_own), QString::fromUtf8(sqlite3_errstr(code)));
      m_asked = false;
      return;
    }
    // A reader keeps the rest: the commit after its end asks again.
    if (copiedPages < logPages) {
      m_asked = false;
      return;
    }
    allCopied = logPages == previousLogPages;
    if (allCopied || logPages >= longThresholds * m_thresholdPages)
      break;
    previousLogPages = logPages;
  }
  if (allCopied)
    startTheLogAgain();
  else
    copyTheRestAndStartTheLogAgain();
  m_asked = false;
}

void WalCheckpointer::startTheLogAgain() {
  // A commit of the writer since the last pass has started the log itself, or goes on after
  // this one's page.
  try {
    m_wantsLock = true;
    m_restarter->exec("BEGIN IMMEDIATE");
    m_wantsLock = false;
    qint64 version = 0;
    if (SqliteStatement read = m_restarter->prepare("PRAGMA user_version"); read.step())
      version = read.columnInt64(0);
    m_restarter->exec("PRAGMA user_version=" + std::to_string(version));
    m_restarter->exec("COMMIT");
  } catch (const SqliteError &error) {
    m_wantsLock = false;
    rollbackQuietly(*m_restarter);
    qWarning().noquote() << QStringLiteral("replica: the log of %1 is not started again: %2")
                                .arg(fileOf(*m_restarter), error.message());
  }
}

void WalCheckpointer::copyTheRestAndStartTheLogAgain() {
  m_wantsLock = true;
  try {
    m_locker->exec("BEGIN IMMEDIATE");
  } catch (const SqliteError &error) {
    m_wantsLock = false;
    qWarning().noquote() << QStringLiteral("replica: the log of %1 is not started again: %2")
                                .arg(fileOf(*m_locker), error.message());
    return;
  }
  m_wantsLock = false;
  int logPages = 0;
  int copiedPages = 0;
  const int code =
      sqlite3_wal_checkpoint_v2(m_own->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copiedPages);
  if (code != SQLITE_OK && (code & 0xff) != SQLITE_BUSY)
    qWarning().noquote() << QStringLiteral("replica: copying the log back into %1 failed: %2")
                                .arg(fileOf(*m_own), QString::fromUtf8(sqlite3_errstr(code)));
  // The transaction that starts the log again must begin with all of it copied, which the
  // locker's did not: it reads now, before the lock goes, and writes once it has gone. The stored
  // user version written back as it is: one page that changes nothing, whose commit starts the
  // log from its first frame and syncs its header here.
  std::optional<qint64> version;
  if (code == SQLITE_OK && copiedPages == logPages) {
    try {
      m_restarter->exec("BEGIN");
      SqliteStatement read = m_restarter->prepare("PRAGMA user_version");
      version = read.step() ? read.columnInt64(0) : 0;
    } catch (const SqliteError &error) {
      rollbackQuietly(*m_restarter);
      qWarning().noquote() << QStringLiteral("replica: the log of %1 is not started again: %2")
                                  .arg(fileOf(*m_restarter), error.message());
    }
  }
  rollbackQuietly(*m_locker);
  if (!version)
    return;
  try {
    m_restarter->exec("PRAGMA user_version=" + std::to_string(*version));
    m_restarter->exec("COMMIT");
  } catch (const SqliteError &error) {
    rollbackQuietly(*m_restarter);
    // Busy: the writer's commit came first and started the log itself.
    if ((error.code() & 0xff) != SQLITE_BUSY)
      qWarning().noquote() << QStringLiteral("replica: the log of %1 is not started again: %2")
                                  .arg(fileOf(*m_restarter), error.message());
  }
}

bool writeLockTaken(SqliteDb &db) {
  int waitMs = 0;
  if (SqliteStatement timeout = db.prepare("PRAGMA busy_timeout"); timeout.step())
    waitMs = int(timeout.columnInt64(0));
  sqlite3_busy_timeout(db.handle(), 0);
  const int code = sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK)
    sqlite3_exec(db.handle(), "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db.handle(), waitMs);
  return (code & 0xff) == SQLITE_BUSY;
}

} // namespace ostrel
