#include "shared/replica/wal_checkpointer.h"

#include <QDebug>

#include <sqlite3.h>

namespace ostrel {

std::unique_ptr<WalCheckpointer> WalCheckpointer::install(SqliteDb &writer, int thresholdPages,
                                                          Worker worker) {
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
  std::unique_ptr<WalCheckpointer> checkpointer(
      new WalCheckpointer(writer, std::move(own), thresholdPages, std::move(worker)));
  sqlite3_wal_hook(writer.handle(), &WalCheckpointer::onCommit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::WalCheckpointer(SqliteDb &writer, std::unique_ptr<SqliteDb> own, int thresholdPages,
                                 Worker worker)
    : m_writer(writer), m_own(std::move(own)), m_thresholdPages(thresholdPages), m_worker(std::move(worker)) {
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
  // The worker has copied all but less than a threshold of a long log: the pages written
  // meanwhile are copied here, so that the next write starts the log again. A shorter log is left
  // to the worker, which copies all of it in a pause between commits.
  if (copied > 0 && copied <= pages && pages - copied < checkpointer.m_thresholdPages &&
      pages >= longThresholds * checkpointer.m_thresholdPages) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  checkpointer.m_asked = true;
  const auto run = [&checkpointer] { checkpointer.checkpoint(); };
  if (checkpointer.m_worker)
    checkpointer.m_worker(run);
  else
    checkpointer.m_thread.start(run);
  return SQLITE_OK;
}

void WalCheckpointer::checkpoint() {
  // Passes until one finds no commit made during the one before, so that the next write starts
  // the log again; a log grown long is left to the commit after (see onCommit).
  int previousLogPages = -1;
  for (;;) {
    int logPages = 0;
    int copiedPages = 0;
    const int code = sqlite3_wal_checkpoint_v2(m_own->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages,
                                               &copiedPages);
    if (code != SQLITE_OK) {
      // Busy: another connection is checkpointing the same file, which is as good.
      if ((code & 0xff) != SQLITE_BUSY)
        qWarning().noquote() << QStringLiteral("replica: copying the log back into %1 failed: %2")
                                    .arg(QString::fromUtf8(sqlite3_db_filename(m_own->handle(), "main")),
                                         QString::fromUtf8(sqlite3_errstr(code)));
      break;
    }
    m_copiedPages = copiedPages;
    // Done when nothing was committed since the pass before, when a reader keeps the rest (the
    // commit after its end asks again) or when the log is long enough for a commit to copy it.
    if (logPages == previousLogPages || copiedPages < logPages ||
        logPages >= longThresholds * m_thresholdPages)
      break;
    previousLogPages = logPages;
  }
  m_asked = false;
}

} // namespace ostrel
