#pragma once

#include "shared/model/rows.h"
#include "shared/replica/derived_table_stamp.h"
#include "shared/replica/sqlite.h"

#include <QString>

namespace ostrel {

// The trigram index that narrows task search: the lower-cased title and description of every
// task and the lower-cased message of every comment, in local tables that are never replicated.
// It only names candidates: the search checks each one exactly, so the index can make a search
// faster but never change its hits. Rows are indexed by the transaction that writes them.
class SearchIndex {
public:
  // Every needle of fewer code points is searched by the scan: trigrams cannot find it.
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
  // Every trigram of the needle, each one quoted term and all of them required: its text never
  // acts as query syntax.
  static QString matchText(const QString &needle);

  // Inside the transaction that writes the row.
  void indexTask(const TaskRow &row);
  void indexComment(const CommentRow &row);
  // At the end of every write transaction: the index matches the op log.
  void markInStep();

private:
  void rebuild();
  bool fewRowsHold(std::string_view countSql, const QString &needle) const;
  void index(std::string_view docSql, std::string_view docIdSql, std::string_view textSql, const QString &id,
             std::initializer_list<const QString *> texts);

  SqliteDb &m_db;
  DerivedTableStamp m_stamp;
  bool m_usable = false;
};

} // namespace ostrel
