#include "shared/replica/db_tx.h"

namespace ostrel {

void DbTx::begin(SqliteDb &db) {
  db.exec("BEGIN");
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
