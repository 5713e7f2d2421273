/*
 * Switches the connection's synchronous level to NORMAL, then to FULL whatever it was before.
 */
#include "shared/replica/relaxed_sync.h"

#include <QDebug>

#include <exception>

namespace ostrel {

RelaxedSync::RelaxedSync(SqliteDb &db) : m_db(db) {
  // SQLite refuses this change inside an open transaction.
  m_db.exec("PRAGMA synchronous=NORMAL");
}

RelaxedSync::~RelaxedSync() {
  try {
    m_db.exec("PRAGMA synchronous=FULL");
  } catch (const std::exception &failure) {
    // An exception leaving the destructor would terminate the program.
    qWarning("replica: the full sync of local writes could not be set back: %s", failure.what());
  }
}

} // namespace ostrel
