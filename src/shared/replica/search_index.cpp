#include "shared/replica/search_index.h"

#include "shared/replica/db_tx.h"
#include "shared/replica/meta_keys.h"

#include <QDebug>

#include <array>

namespace ostrel {

namespace {

// The text is stored lower-cased by the same function the search checks with, and the trigrams
// compare it as it stands: every row that contains a needle holds each of its trigrams. Only which
// rows hold a trigram is kept (no positions, no sizes): a candidate is checked exactly anyway, and
// positions would cost most of each row's write.
constexpr std::array<std::string_view, 4> createStatements = {
    "CREATE TABLE IF NOT EXISTS task_search_doc (doc INTEGER PRIMARY KEY, task_id TEXT NOT NULL UNIQUE)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS task_search USING fts5(title, description, tokenize = 'trigram "
    "case_sensitive 1', detail = none, columnsize = 0)",
    "CREATE TABLE IF NOT EXISTS comment_search_doc (doc INTEGER PRIMARY KEY, comment_id TEXT NOT NULL "
    "UNIQUE)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS comment_search USING fts5(message, tokenize = 'trigram "
    "case_sensitive 1', detail = none, columnsize = 0)",
};
// A rebuild starts from new tables: an older file's may have been made with other options.
constexpr std::array<std::string_view, 4> dropStatements = {
    "DROP TABLE IF EXISTS task_search",
    "DROP TABLE IF EXISTS task_search_doc",
    "DROP TABLE IF EXISTS comment_search",
    "DROP TABLE IF EXISTS comment_search_doc",
};

// Each text's row in its index is numbered by the doc table. No upsert or RETURNING here: a
// statement of that kind inside the transaction makes the full-text tables flush what they
// gathered so far, which turns a page of inserts into hundreds of tiny index segments.
constexpr std::string_view taskDocSql = "INSERT OR IGNORE INTO task_search_doc (task_id) VALUES (?1)";
constexpr std::string_view taskDocIdSql = "SELECT doc FROM task_search_doc WHERE task_id = ?1";
constexpr std::string_view taskTextSql =
    "INSERT OR REPLACE INTO task_search (rowid, title, description) VALUES (?1, ?2, ?3)";
constexpr std::string_view commentDocSql =
    "INSERT OR IGNORE INTO comment_search_doc (comment_id) VALUES (?1)";
constexpr std::string_view commentDocIdSql = "SELECT doc FROM comment_search_doc WHERE comment_id = ?1";
constexpr std::string_view commentTextSql =
    "INSERT OR REPLACE INTO comment_search (rowid, message) VALUES (?1, ?2)";

constexpr std::string_view taskCandidatesSql =
    "SELECT count(*) FROM (SELECT 1 FROM task_search WHERE task_search MATCH ?1 LIMIT ?2)";
constexpr std::string_view commentCandidatesSql =
    "SELECT count(*) FROM (SELECT 1 FROM comment_search WHERE comment_search MATCH ?1 LIMIT ?2)";

constexpr std::string_view allTasksSql = "SELECT id, title, description FROM task";
constexpr std::string_view allCommentsSql = "SELECT id, message FROM comment";

// The index holds text lower-cased by this Qt: another version may map some letters otherwise.
QString stampFormat() {
  return QStringLiteral("trigram-2 qt-%1").arg(QLatin1StringView(qVersion()));
}

} // namespace

SearchIndex::SearchIndex(SqliteDb &db) : m_db(db), m_stamp(MetaKey::searchIndexStamp, stampFormat()) {
  try {
    DbTx::inTx(m_db, [&] {
      for (const std::string_view sql : createStatements)
        m_db.exec(sql);
      if (!m_stamp.matches(m_db))
        rebuild();
    });
    m_usable = true;
  } catch (const OstrelError &error) {
    qWarning().noquote() << "replica: task search scans, its index could not be made:" << error.message();
  }
}

bool SearchIndex::canLookUp(const QString &needle) const {
  // A NUL would end the MATCH text early.
  return m_usable && !needle.contains(QChar(u'\0')) && needle.toUcs4().size() >= minNeedleLength;
}

bool SearchIndex::fewTasksHold(const QString &needle) const {
  return fewRowsHold(taskCandidatesSql, needle);
}

bool SearchIndex::fewCommentsHold(const QString &needle) const {
  return fewRowsHold(commentCandidatesSql, needle);
}

bool SearchIndex::fewRowsHold(std::string_view countSql, const QString &needle) const {
  if (!canLookUp(needle))
    return false;
  SqliteStatement count = m_db.prepare(countSql);
  count.bind(1, matchText(needle)).bind(2, maxCandidates + 1);
  return count.step() && count.columnInt64(0) <= maxCandidates;
}

QString SearchIndex::matchText(const QString &needle) {
  const QList<uint> codePoints = needle.toUcs4();
  QStringList terms;
  for (qsizetype i = 0; i + minNeedleLength <= codePoints.size(); ++i) {
    QString trigram =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData() + i), minNeedleLength);
    trigram.replace(QLatin1Char('"'), QLatin1String("\"\""));
    trigram = QLatin1Char('"') + trigram + QLatin1Char('"');
    if (!terms.contains(trigram))
      terms.append(trigram);
  }
  return terms.join(QLatin1String(" AND "));
}

void SearchIndex::indexTask(const TaskRow &row) {
  if (m_usable)
    index(taskDocSql, taskDocIdSql, taskTextSql, row.id, {&row.title, &row.description});
}

void SearchIndex::indexComment(const CommentRow &row) {
  if (m_usable)
    index(commentDocSql, commentDocIdSql, commentTextSql, row.id, {&row.message});
}

void SearchIndex::markInStep() {
  if (m_usable)
    m_stamp.write(m_db);
}

void SearchIndex::index(std::string_view docSql, std::string_view docIdSql, std::string_view textSql,
                        const QString &id, std::initializer_list<const QString *> texts) {
  SqliteStatement doc = m_db.prepare(docSql);
  doc.bind(1, id);
  doc.run();
  qint64 docId = doc.lastInsertRowId();
  if (doc.changes() == 0) {
    SqliteStatement docIdOf = m_db.prepare(docIdSql);
    docIdOf.bind(1, id);
    docIdOf.step();
    docId = docIdOf.columnInt64(0);
  }
  SqliteStatement text = m_db.prepare(textSql);
  text.bind(1, docId);
  int parameter = 2;
  for (const QString *value : texts)
    text.bindText(parameter++, value->toLower().toStdString());
  text.run();
}

void SearchIndex::rebuild() {
  for (const std::string_view sql : dropStatements)
    m_db.exec(sql);
  for (const std::string_view sql : createStatements)
    m_db.exec(sql);
  SqliteStatement tasks = m_db.prepare(allTasksSql);
  while (tasks.step()) {
    const QString title = tasks.columnText(1), description = tasks.columnText(2);
    index(taskDocSql, taskDocIdSql, taskTextSql, tasks.columnText(0), {&title, &description});
  }
  SqliteStatement comments = m_db.prepare(allCommentsSql);
  while (comments.step()) {
    const QString message = comments.columnText(1);
    index(commentDocSql, commentDocIdSql, commentTextSql, comments.columnText(0), {&message});
  }
  m_stamp.write(m_db);
}

} // namespace ostrel
