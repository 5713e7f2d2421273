#pragma once

#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel {

// A failure reported by SQLite: its message and result code, and the text of
// the statement that failed (never the values bound to it).
class SqliteError : public OstrelError {
public:
  SqliteError(int code, const QString &sqliteMessage, const QString &sql);

  int code() const noexcept { return m_code; }
  const QString &sqliteMessage() const noexcept { return m_sqliteMessage; }
  const QString &sql() const noexcept { return m_sql; }

private:
  int m_code;
  QString m_sqliteMessage;
  QString m_sql;
};

// One value bound to a statement parameter: NULL, a 64-bit integer or text.
using SqlValue = std::variant<std::nullptr_t, qint64, QString>;

// The storage class of one result value.
enum class SqlType { null, integer, real, text, blob };

namespace detail {
struct CachedStatement;
}

// A prepared statement in use. Parameters are numbered from 1, result
// columns from 0, as in SQLite. A statement taken from the connection's cache
// is reset and its bindings cleared when this object goes away; an uncached
// one is finalized. It must not outlive its connection.
class SqliteStatement {
public:
  SqliteStatement(SqliteStatement &&other) noexcept;
  SqliteStatement &operator=(SqliteStatement &&) = delete;
  SqliteStatement(const SqliteStatement &) = delete;
  SqliteStatement &operator=(const SqliteStatement &) = delete;
  ~SqliteStatement();

  SqliteStatement &bindNull(int index);
  SqliteStatement &bind(int index, qint64 value);
  SqliteStatement &bind(int index, int value) { return bind(index, qint64(value)); }
  SqliteStatement &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
  SqliteStatement &bind(int index, const QString &value);
  // UTF-8 text; SQLite copies it.
  SqliteStatement &bindText(int index, std::string_view utf8);
  SqliteStatement &bind(int index, const std::optional<qint64> &value);
  SqliteStatement &bind(int index, const std::optional<QString> &value);
  SqliteStatement &bind(int index, const SqlValue &value);

  // Runs the statement up to its next result row: true when a row is ready,
  // false when the statement has finished.
  bool step();
  // Runs the statement to its end, skipping any result rows.
  void run();

  int columnCount() const;
  QString columnName(int column) const;
  bool isNull(int column) const;
  SqlType columnType(int column) const;
  qint64 columnInt64(int column) const;
  QString columnText(int column) const;
  // The column as a JSON value: null, integer, number or text (a blob reads
  // as its bytes in text).
  Json columnJson(int column) const;
  // The current result row as an object of column name to value.
  Json rowJson() const;

  // Rows changed by the last finished INSERT, UPDATE or DELETE of the connection.
  int changes() const;
  // The rowid of the connection's last successful INSERT into a rowid table.
  qint64 lastInsertRowId() const;

private:
  friend class SqliteDb;
  SqliteStatement(sqlite3 *db, sqlite3_stmt *stmt, detail::CachedStatement *cached, std::string sql);
  const std::string &sql() const;
  [[noreturn]] void fail(int code) const;
  void check(int code) const;

  sqlite3 *m_db;
  sqlite3_stmt *m_stmt;
  // Set while this object borrows a cached statement.
  detail::CachedStatement *m_cached;
  std::string m_uncachedSql;
};

// An open SQLite connection; closes on destruction. Statements are prepared
// once per SQL text and kept for the connection's life.
class SqliteDb {
public:
  // Takes over an open handle.
  explicit SqliteDb(sqlite3 *handle);
  SqliteDb(const SqliteDb &) = delete;
  SqliteDb &operator=(const SqliteDb &) = delete;
  ~SqliteDb();

  // The cached statement of `sql`. When that statement is already in use
  // (a nested query of the same text), a fresh one is prepared for this use.
  SqliteStatement prepare(std::string_view sql);
  // Runs one statement without parameters to its end.
  void exec(std::string_view sql);
  // Gives back the page cache's unused pages and the file's pages that reads mapped into this
  // process; reads after it map again only what they touch.
  void releaseMemory();
  sqlite3 *handle() const { return m_handle; }

private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sqlite3_stmt *prepareRaw(std::string_view sql) const;

  sqlite3 *m_handle;
  std::unordered_map<std::string, std::unique_ptr<detail::CachedStatement>, TextHash, std::equal_to<>>
      m_cache;
};

// Opens (or creates) the database file at `path` for reading and writing;
// the path is a plain file name, never a URI.
std::unique_ptr<SqliteDb> openSqliteFile(const QString &path);

// The texts as one JSON array, the form in which a list of values is bound to one parameter and
// read back with json_each: one statement for the whole list instead of one per value.
QString jsonTextArray(const QStringList &values);

} // namespace ostrel
