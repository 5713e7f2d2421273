/*
 * Stores one text per derived table in meta, its format and the op log's highest seq, such as
 * "activity-1 42", and compares it with the text the log gives now. The caller fills its table
 * first and calls write in the same transaction, so that both commit or neither does.
 */
#include "shared/replica/derived_table_stamp.h"

namespace ostrel {

namespace {

// The highest seq ever given, which compaction never lowers; 0 before the first op.
constexpr std::string_view currentStampSql =
    "SELECT ?1 || COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'op_log'), 0)";
constexpr std::string_view storedStampSql = "SELECT value FROM meta WHERE key = ?1";
constexpr std::string_view writeStampSql =
    "INSERT INTO meta (key, value) VALUES (?1, ?2 || COALESCE((SELECT seq FROM sqlite_sequence WHERE name = "
    "'op_log'), 0)) ON CONFLICT (key) DO UPDATE SET value = excluded.value";

} // namespace

DerivedTableStamp::DerivedTableStamp(QString metaKey, QString format)
    : m_metaKey(std::move(metaKey)), m_prefix(std::move(format) + QLatin1Char(' ')) {}

bool DerivedTableStamp::matches(SqliteDb &db) const {
  SqliteStatement stored = db.prepare(storedStampSql);
  stored.bind(1, m_metaKey);
  if (!stored.step())
    return false;
  SqliteStatement current = db.prepare(currentStampSql);
  current.bind(1, m_prefix);
  // Without a FROM the select gives exactly one row, so the result of step needs no check.
  current.step();
  return stored.columnText(0) == current.columnText(0);
}

void DerivedTableStamp::write(SqliteDb &db) const {
  SqliteStatement upsert = db.prepare(writeStampSql);
  upsert.bind(1, m_metaKey).bind(2, m_prefix);
  upsert.run();
}

} // namespace ostrel
