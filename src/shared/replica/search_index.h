#pragma once

#include "shared/model/rows.h"
#include "shared/replica/derived_table_stamp.h"
#include "shared/replica/sqlite.h"

#include <QString>

#include <span>
#include <vector>

namespace ostrel {

// The trigram index that narrows task search: the lower-cased title and description of every
// task and the lower-cased message of every comment, in local tables that are never replicated.
// It only names candidates: the search checks each one exactly, so the index can make a search
// faster but never change its hits. Rows are indexed by the transaction that writes them.
class SearchIndex {
public:
  // Every needle without a run of this many code points (free of NULs and of halves of
  // surrogate pairs) is searched by the scan: trigrams cannot find it.
  static constexpr qsizetype minNeedleLength = 3;

  // A needle held by more rows than this is searched by the scan, which then meets its hits
  // early, instead of sorting all of them.
  static constexpr qint64 maxCandidates = 2000;

  // Creates the index tables when missing and rebuilds their content when it is not known to
  // match the rows. When that fails (an SQLite without trigrams, a failed build) the index
  // stays unusable for this connection and search scans.
  explicit SearchIndex(SqliteDb &db);

  bool usable() const { return m_usable; }
  // Whether a lower-cased needle can be looked up here.
  bool canLookUp(const QString &needle) const;
  // Whether few enough tasks, or comments, hold the lower-cased needle for their ids to be
  // looked up; the tables' MATCH text is then `matchText(needle)`.
  bool fewTasksHold(const QString &needle) const;
  bool fewCommentsHold(const QString &needle) const;
  // Every trigram of the needle's runs, each one quoted term and all of them required: its text
  // never acts as query syntax. Empty when the needle has no trigram the index can hold.
  static QString matchText(const QString &needle);

  // At the start of every write transaction: nothing is pending from one that did not end.
  void beginWrite();
  // Inside the transaction that writes the row. `before` is the text the row was stored with,
  // column by column, when it was stored already: its entry is made from that text, and only
  // that text takes it away. Empty for a row not stored before. The entry is written by
  // markInStep, together with the transaction's others: a full-text table written to early in
  // a transaction is flushed at every later statement that needs a savepoint (a row's
  // INSERT OR REPLACE), which costs more than the rows' own writes.
  void indexTask(const TaskRow &row, std::span<const QString> before);
  void indexComment(const CommentRow &row, std::span<const QString> before);
  // At the end of every write transaction: writes the pending entries, in the order their rows
  // were written; the index then matches the op log.
  void markInStep();

private:
  void rebuild();
  bool fewRowsHold(std::string_view countSql, const QString &needle) const;
  struct Tables;
  static const Tables taskTables;
  static const Tables commentTables;
  void index(const Tables &tables, const QString &id, std::span<const QString> texts,
             std::span<const QString> before);
  // A row's entry to write at the transaction's end: the texts it is made from, and those it
  // was made from before (none for a new row).
  struct Pending {
    const Tables *tables;
    QString id;
    std::vector<QString> texts;
    std::vector<QString> before;
  };
  void defer(const Tables &tables, const QString &id, std::span<const QString> texts,
             std::span<const QString> before);

  std::vector<Pending> m_pending;

  SqliteDb &m_db;
  DerivedTableStamp m_stamp;
  bool m_usable = false;
};

} // namespace ostrel
