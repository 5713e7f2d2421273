#include "shared/replica/db_tx.h"

namespace ostrel {

void DbTx::begin(SqliteDb &db) {
  // The write lock is taken before the first read: the log's checkpointer writes to the file too
  // (it starts the log again), and a transaction that read before another connection's commit
  // could not write after it.
  db.exec("BEGIN IMMEDIATE");
}

void DbTx::commit(SqliteDb &db) {
  db.exec("COMMIT");
}

void DbTx::rollbackQuietly(SqliteDb &db) noexcept {
  // A failure that already ended the transaction (SQLite rolls back by itself
  // on some errors) makes ROLLBACK fail too; the caller needs the first one.
  try {
    db.exec("ROLLBACK");
  } catch (...) {
  }
}

} // namespace ostrel
