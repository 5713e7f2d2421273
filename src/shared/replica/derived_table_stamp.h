#pragma once

#include "shared/replica/sqlite.h"

#include <QString>

namespace ostrel {

// Where a local table derived from the replicated rows records, in meta, the op-log position it
// was last brought up to. Every write of a row logs an op first, so a file written meanwhile
// without the table (by another version of the program) no longer matches, and neither does a
// file whose meta was emptied by a schema rebuild: the table is then rebuilt from the rows.
class DerivedTableStamp {
public:
  // `format` names how the table's content is made; a new format rebuilds it.
  DerivedTableStamp(QString metaKey, QString format);

  // True when the table was last brought up to the op log's current position.
  bool matches(SqliteDb &db) const;
  // Records the op log's current position; inside the write's transaction.
  void write(SqliteDb &db) const;

private:
  QString m_metaKey;
  QString m_prefix;
};

} // namespace ostrel
