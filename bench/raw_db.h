#pragma once

// The raw SQLite connection that the replica's own reads are measured against.
#include <sqlite3.h>

#include <QString>

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>

namespace ostrel::bench {

// Owns one raw connection and the statements prepared on it.
class RawDb {
public:
  explicit RawDb(const QString &path) {
    check(sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr));
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA busy_timeout=5000");
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA cache_size=-8192");
    exec("PRAGMA mmap_size=1073741824");
  }
  RawDb(const RawDb &) = delete;
  RawDb &operator=(const RawDb &) = delete;
  ~RawDb() {
    for (auto &entry : m_statements)
      sqlite3_finalize(entry.second);
    sqlite3_close_v2(m_db);
  }

  void exec(const char *sql) {
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }
  // Reset and cleared, ready to bind.
  sqlite3_stmt *statement(const std::string &sql) {
    sqlite3_stmt *&stmt = m_statements[sql];
    if (!stmt)
      check(sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return stmt;
  }
  // Resets every statement, so that the connection holds no read open after a timed read: a
  // statement left on a row keeps its read transaction, the next statements skip starting one, and
  // every other connection of this process to the file shares its read lock without a system call.
  void endReads() {
    for (auto &entry : m_statements)
      sqlite3_reset(entry.second);
  }
  bool step(sqlite3_stmt *stmt) {
    const int code = sqlite3_step(stmt);
    if (code != SQLITE_ROW && code != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(m_db));
    return code == SQLITE_ROW;
  }

private:
  void check(int code) const {
    if (code != SQLITE_OK)
      throw std::runtime_error(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
  }
  sqlite3 *m_db = nullptr;
  std::map<std::string, sqlite3_stmt *> m_statements;
};

inline void bindText(sqlite3_stmt *stmt, int index, const std::string &value) {
  sqlite3_bind_text(stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
}
// Runs one statement to its end: the texts bind first, then the numbers.
inline void run(RawDb &db, const char *sql, std::initializer_list<std::string> texts,
                std::initializer_list<qint64> numbers = {}) {
  sqlite3_stmt *stmt = db.statement(sql);
  int index = 1;
  for (const std::string &text : texts)
    bindText(stmt, index++, text);
  for (const qint64 number : numbers)
    sqlite3_bind_int64(stmt, index++, number);
  db.step(stmt);
}
inline QString columnText(sqlite3_stmt *stmt, int column) {
  return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                           sqlite3_column_bytes(stmt, column));
}

} // namespace ostrel::bench
