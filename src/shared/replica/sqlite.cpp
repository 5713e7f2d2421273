/*
 * Runs SQL on one SQLite connection and turns its failures into SqliteError exceptions. SqliteDb
 * compiles each text once and lends the compiled form out as a SqliteStatement; the caller binds
 * parameters, steps, and reads columns while step() returns true. Destroying the statement hands
 * the compiled form back for the next prepare of that text. Parameters must be bound before the
 * first step, and borrowed statements must be destroyed before their SqliteDb, which finalizes the
 * cached ones.
 */
#include "shared/replica/sqlite.h"

#include "shared/utils/json.h"

#include <QStringList>
#include <QtGlobal>

#include <sqlite3.h>

namespace ostrel {

namespace detail {
struct CachedStatement {
  sqlite3_stmt *stmt = nullptr;
  std::string sql;
  // Set while a SqliteStatement borrows stmt: two users of one compiled statement would overwrite
  // each other's bindings and position.
  bool inUse = false;
};
} // namespace detail

namespace {

QString sqliteMessageOf(sqlite3 *db, int code) {
  return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
}

QString textOf(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

// Without SQL, as when a file cannot be opened, the "(in: ...)" part is left out. The message and
// SQL go into one arg() call, so a "%3" inside the message is not taken for a placeholder.
SqliteError::SqliteError(int code, const QString &sqliteMessage, const QString &sql)
    : OstrelError(sql.isEmpty()
                      ? QStringLiteral("SQLite error %1: %2").arg(code).arg(sqliteMessage)
                      : QStringLiteral("SQLite error %1: %2 (in: %3)").arg(code).arg(sqliteMessage, sql)),
      m_code(code), m_sqliteMessage(sqliteMessage), m_sql(sql) {}

SqliteStatement::SqliteStatement(sqlite3 *db, sqlite3_stmt *stmt, detail::CachedStatement *cached,
                                 std::string sql)
    : m_db(db), m_stmt(stmt), m_cached(cached), m_uncachedSql(std::move(sql)) {}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_cached(other.m_cached),
      m_uncachedSql(std::move(other.m_uncachedSql)) {
  // The emptied source makes its destructor return at once; otherwise it would reset the statement
  // and mark it free while the new owner still uses it.
  other.m_stmt = nullptr;
  other.m_cached = nullptr;
}

SqliteStatement::~SqliteStatement() {
  if (!m_stmt)
    return;
  if (m_cached) {
    // The reset ends a read left halfway, and the cleared bindings keep one user's values out of
    // the next one's run, since a reset alone keeps them.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_cached->inUse = false;
  } else {
    sqlite3_finalize(m_stmt);
  }
}

const std::string &SqliteStatement::sql() const {
  return m_cached ? m_cached->sql : m_uncachedSql;
}

void SqliteStatement::fail(int code) const {
  throw SqliteError(code, sqliteMessageOf(m_db, code), textOf(sql()));
}

void SqliteStatement::check(int code) const {
  if (code != SQLITE_OK)
    fail(code);
}

SqliteStatement &SqliteStatement::bindNull(int index) {
  check(sqlite3_bind_null(m_stmt, index));
  return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value) {
  check(sqlite3_bind_int64(m_stmt, index, value));
  return *this;
}

// A null QString is bound as empty text, not as NULL; an empty optional gives NULL.
SqliteStatement &SqliteStatement::bind(int index, const QString &value) {
  // Qt's converter is much faster than SQLite's own translation of UTF-16.
  const QByteArray utf8 = value.toUtf8();
  return bindText(index, std::string_view(utf8.constData(), size_t(utf8.size())));
}

SqliteStatement &SqliteStatement::bindText(int index, std::string_view utf8) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so callers may pass a view of a
  // temporary buffer, as bind does with its local utf8.
  check(sqlite3_bind_text(m_stmt, index, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const std::optional<qint64> &value) {
  return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement &SqliteStatement::bind(int index, const std::optional<QString> &value) {
  return value ? bind(index, *value) : bindNull(index);
}

SqliteStatement &SqliteStatement::bind(int index, const SqlValue &value) {
  std::visit(
      [&](const auto &v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>)
          bindNull(index);
        else
          bind(index, v);
      },
      value);
  return *this;
}

bool SqliteStatement::step() {
  const int code = sqlite3_step(m_stmt);
  if (code == SQLITE_ROW)
    return true;
  if (code == SQLITE_DONE)
    return false;
  fail(code);
}

void SqliteStatement::run() {
  // Rows are discarded, but stepping goes on to the end, so a statement that yields rows still
  // completes.
  while (step()) {
  }
}

int SqliteStatement::columnCount() const {
  return sqlite3_column_count(m_stmt);
}

QString SqliteStatement::columnName(int column) const {
  return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool SqliteStatement::isNull(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// Ask before columnText: reading a number as text may convert the value in place, after which its
// type is no longer defined.
SqlType SqliteStatement::columnType(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
  case SQLITE_NULL:
    return SqlType::null;
  case SQLITE_INTEGER:
    return SqlType::integer;
  case SQLITE_FLOAT:
    return SqlType::real;
  case SQLITE_TEXT:
    return SqlType::text;
  default:
    return SqlType::blob;
  }
}

// NULL reads as 0, so a caller that must tell them apart checks isNull.
qint64 SqliteStatement::columnInt64(int column) const {
  return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::columnText(int column) const {
  // The order matters: sqlite3_column_text converts the value to UTF-8 first, and the byte count
  // then fits that form. The explicit length keeps text after an embedded NUL. A NULL column gives
  // a null QString.
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
  return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

Json SqliteStatement::columnJson(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
  case SQLITE_NULL:
    return nullptr;
  case SQLITE_INTEGER:
    return sqlite3_column_int64(m_stmt, column);
  case SQLITE_FLOAT:
    return sqlite3_column_double(m_stmt, column);
  default: {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return std::string(text, size_t(sqlite3_column_bytes(m_stmt, column)));
  }
  }
}

// Columns that share a name share a key, and the last wins: SELECT 1 AS a, 2 AS a gives {"a":2}.
Json SqliteStatement::rowJson() const {
  Json row = Json::object();
  const int count = columnCount();
  for (int column = 0; column < count; ++column)
    row[sqlite3_column_name(m_stmt, column)] = columnJson(column);
  return row;
}

// Counts for the connection's latest completed INSERT, UPDATE or DELETE, so read it before another
// write runs. An INSERT OR IGNORE that skipped its row gives 0; lastInsertRowId then still holds
// an earlier insert's number.
int SqliteStatement::changes() const {
  return sqlite3_changes(m_db);
}

qint64 SqliteStatement::lastInsertRowId() const {
  return sqlite3_last_insert_rowid(m_db);
}

SqliteDb::SqliteDb(sqlite3 *handle) : m_handle(handle) {}

SqliteDb::~SqliteDb() {
  for (auto &[sql, cached] : m_cache)
    sqlite3_finalize(cached->stmt);
  // close_v2 fails only when misused (a bad handle); debug builds stop there.
  [[maybe_unused]] const int closed = sqlite3_close_v2(m_handle);
  Q_ASSERT_X(closed == SQLITE_OK, "SqliteDb", "sqlite3_close_v2 failed");
}

sqlite3_stmt *SqliteDb::prepareRaw(std::string_view sql) const {
  sqlite3_stmt *stmt = nullptr;
  const int code =
      sqlite3_prepare_v3(m_handle, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw SqliteError(code, sqliteMessageOf(m_handle, code), textOf(sql));
  }
  // Empty or comment-only text compiles without an error but yields no statement.
  if (!stmt)
    throw SqliteError(SQLITE_MISUSE, QStringLiteral("no statement in the text"), textOf(sql));
  return stmt;
}

SqliteStatement SqliteDb::prepare(std::string_view sql) {
  auto found = m_cache.find(sql);
  if (found == m_cache.end()) {
    auto cached = std::make_unique<detail::CachedStatement>();
    cached->stmt = prepareRaw(sql);
    cached->sql = std::string(sql);
    // The entry lives on the heap, so the pointer a SqliteStatement keeps to it stays valid when
    // the cache grows.
    found = m_cache.emplace(cached->sql, std::move(cached)).first;
  }
  detail::CachedStatement &cached = *found->second;
  // The same text is already being stepped, for example in an outer loop: this caller gets its own
  // statement, which its destructor finalizes because it has no cache entry.
  if (cached.inUse)
    return SqliteStatement(m_handle, prepareRaw(sql), nullptr, std::string(sql));
  cached.inUse = true;
  return SqliteStatement(m_handle, cached.stmt, &cached, {});
}

void SqliteDb::exec(std::string_view sql) {
  prepare(sql).run();
}

void SqliteDb::releaseMemory() {
  sqlite3_db_release_memory(m_handle);
  // A new size maps the file anew, with none of its pages resident; they come back from the
  // system's file cache as reads touch them. SQLite skips it while a read holds a mapped page.
  qint64 mapped = 0;
  {
    // The inner block ends this read before the size is changed; left open on its row, it would
    // still be a running statement.
    SqliteStatement size = prepare("PRAGMA mmap_size");
    if (size.step())
      mapped = size.columnInt64(0);
  }
  if (mapped <= 0)
    return;
  exec("PRAGMA mmap_size=0");
  exec("PRAGMA mmap_size=" + std::to_string(mapped));
}

std::unique_ptr<SqliteDb> openSqliteFile(const QString &path) {
  sqlite3 *handle = nullptr;
  const QByteArray name = path.toUtf8();
  const int code =
      sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. A failed open usually
    // still leaves a handle that must be closed.
    const QString message = sqliteMessageOf(handle, code);
    sqlite3_close_v2(handle);
    throw SqliteError(code, QStringLiteral("%1 (file: %2)").arg(message, path), QString());
  }
  // Later errors carry the detailed code, for example SQLITE_CONSTRAINT_UNIQUE (2067) instead of
  // plain SQLITE_CONSTRAINT (19), so comparing with a primary code needs the low byte: 2067 & 0xff
  // is 19.
  sqlite3_extended_result_codes(handle, 1);
  return std::make_unique<SqliteDb>(handle);
}

QString jsonTextArray(const QStringList &values) {
  // Starting from an array makes an empty list give [] rather than null.
  Json array = Json::array();
  for (const QString &value : values)
    array.push_back(toJsonText(value));
  return QString::fromStdString(array.dump());
}

} // namespace ostrel
