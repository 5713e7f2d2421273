#include "shared/replica/wal_checkpointer.h"

#include <QDebug>

#include <sqlite3.h>

namespace ostrel {

std::unique_ptr<WalCheckpointer> WalCheckpointer::install(SqliteDb &writer, int thresholdPages) {
  // A database without a file of its own (in memory, temporary) has no log to copy.
  const char *file = sqlite3_db_filename(writer.handle(), "main");
  if (!file || *file == '\0')
    return nullptr;
  std::unique_ptr<SqliteDb> own;
  try {
    own = openSqliteFile(QString::fromUtf8(file));
    // A connection learns that the file keeps a log when it first reads it; until then a
    // checkpoint does nothing.
    own->exec("SELECT COUNT(*) FROM sqlite_schema");
  } catch (const SqliteError &error) {
    qWarning().noquote() << "replica: the log is copied back on the writing thread:" << error.message();
    return nullptr;
  }
  std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(writer, std::move(own), thresholdPages));
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::onCommit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::WalCheckpointer(SqliteDb &writer, std::unique_ptr<SqliteDb> own, int thresholdPages)
    : m_writer(writer), m_own(std::move(own)), m_thresholdPages(thresholdPages) {
  // One thread: checkpoints of one file run one after the other.
  m_thread.setMaxThreadCount(1);
}

WalCheckpointer::~WalCheckpointer() {
  sqlite3_wal_autocheckpoint(m_writer.handle(), defaultThresholdPages);
  m_thread.waitForDone();
}

int WalCheckpointer::onCommit(void *self, sqlite3 *db, const char *schema, int pages) {
  auto &checkpointer = *static_cast<WalCheckpointer *>(self);
  // What the worker's checkpoint copied holds for the commit right after it: a later write may
  // have started the log again.
  const int copied = checkpointer.m_copiedPages.exchange(0);
  if (pages < checkpointer.m_thresholdPages || checkpointer.m_asked)
    return SQLITE_OK;
  // The worker has copied all but less than a threshold: the pages written meanwhile are copied
  // here, so that the next write starts the log again.
  if (copied > 0 && copied <= pages && pages - copied < checkpointer.m_thresholdPages) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  checkpointer.m_asked = true;
  checkpointer.m_thread.start([&checkpointer] { checkpointer.checkpoint(); });
  return SQLITE_OK;
}

void WalCheckpointer::checkpoint() {
  int logPages = 0;
  int copiedPages = 0;
  const int code =
      sqlite3_wal_checkpoint_v2(m_own->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copiedPages);
  // Busy: another connection is checkpointing the same file, which is as good.
  if (code == SQLITE_OK)
    m_copiedPages = copiedPages;
  else if ((code & 0xff) != SQLITE_BUSY)
    qWarning().noquote() << QStringLiteral("replica: copying the log back into %1 failed: %2")
                                .arg(QString::fromUtf8(sqlite3_db_filename(m_own->handle(), "main")),
                                     QString::fromUtf8(sqlite3_errstr(code)));
  m_asked = false;
}

} // namespace ostrel
