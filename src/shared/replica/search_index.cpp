#include "shared/replica/search_index.h"

#include "shared/replica/db_tx.h"
#include "shared/replica/meta_keys.h"
#include "shared/utils/lower_case.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace ostrel {

namespace {

// The text is indexed lower-cased exactly as the search lower-cases it (lowerCaseFolded), and the trigrams
// compare it as it stands: every row that contains a needle holds each of its trigrams. Only which
// rows hold a trigram is kept (no positions, no sizes, no copy of the text): a candidate is checked
// exactly anyway, and the rest would cost most of each row's write. An entry is taken away by
// naming the text it was made from, which the row's own table holds.
constexpr std::array<std::string_view, 4> createStatements = {
    "CREATE TABLE IF NOT EXISTS task_search_doc (doc INTEGER PRIMARY KEY, task_id TEXT NOT NULL UNIQUE)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS task_search USING fts5(title, description, content = '', tokenize = "
    "'trigram case_sensitive 1', detail = none, columnsize = 0)",
    "CREATE TABLE IF NOT EXISTS comment_search_doc (doc INTEGER PRIMARY KEY, comment_id TEXT NOT NULL "
    "UNIQUE)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS comment_search USING fts5(message, content = '', tokenize = 'trigram "
    "case_sensitive 1', detail = none, columnsize = 0)",
};
// A rebuild starts from new tables: an older file's may have been made with other options.
constexpr std::array<std::string_view, 4> dropStatements = {
    "DROP TABLE IF EXISTS task_search",
    "DROP TABLE IF EXISTS task_search_doc",
    "DROP TABLE IF EXISTS comment_search",
    "DROP TABLE IF EXISTS comment_search_doc",
};

constexpr std::string_view taskCandidatesSql =
    "SELECT count(*) FROM (SELECT 1 FROM task_search WHERE task_search MATCH ?1 LIMIT ?2)";
constexpr std::string_view commentCandidatesSql =
    "SELECT count(*) FROM (SELECT 1 FROM comment_search WHERE comment_search MATCH ?1 LIMIT ?2)";

constexpr std::string_view allTasksSql = "SELECT id, title, description FROM task";
constexpr std::string_view allCommentsSql = "SELECT id, message FROM comment";

// Binds the texts lower-cased to the parameters after the entry's number. The tokenizer ends a
// text at its first NUL, so each NUL is indexed as a blank: the text between NULs keeps its
// trigrams, and a needle is looked up only by its runs between NULs.
void bindLowered(SqliteStatement &statement, std::span<const QString> texts) {
  int parameter = 2;
  for (const QString &text : texts) {
    QByteArray utf8 = lowerCaseUtf8(text);
    utf8.replace('\0', ' ');
    statement.bindText(parameter++, std::string_view(utf8.constData(), size_t(utf8.size())));
  }
}

// The index holds text lower-cased by this Qt: another version may map some letters otherwise.
QString stampFormat() {
  return QStringLiteral("trigram-5 qt-%1").arg(QLatin1StringView(qVersion()));
}

// The runs of the needle's code points that a text holding the needle holds as they stand, in
// its index entry too: the needle split at every NUL and at every half of a surrogate pair (which
// the text may hold whole, in a pair the needle cut).
QList<QList<char32_t>> indexedRuns(const QString &needle) {
  QList<QList<char32_t>> runs(1);
  for (qsizetype i = 0; i < needle.size(); ++i) {
    const QChar unit = needle[i];
    if (unit.isHighSurrogate() && i + 1 < needle.size() && needle[i + 1].isLowSurrogate()) {
      runs.back().append(QChar::surrogateToUcs4(unit, needle[i + 1]));
      ++i;
    } else if (unit.isSurrogate() || unit.isNull()) {
      if (!runs.back().isEmpty())
        runs.emplaceBack();
    } else {
      runs.back().append(unit.unicode());
    }
  }
  return runs;
}

} // namespace

// Each text's entry in its index is numbered by the doc table. No upsert or RETURNING here: a
// statement of that kind inside the transaction makes the full-text tables flush what they
// gathered so far, which turns a page of inserts into hundreds of tiny index segments.
struct SearchIndex::Tables {
  std::string_view newDoc;
  std::string_view docOf;
  std::string_view add;
  std::string_view remove;
  std::string_view noAutomerge;
  std::string_view merge;
};

namespace {

// How many pages of merged segments a write transaction that indexed rows writes at most. The
// full-text tables' own merging (automerge) ran inside the commit that flushed a segment and
// merged a whole level there at times: some 200 ms, at 50000 tasks 400 ms and more, within one
// step of a pulled page. A little merging in every such transaction keeps the segments few.
constexpr qint64 mergePagesPerWrite = 32;

} // namespace

const SearchIndex::Tables SearchIndex::taskTables = {
    "INSERT OR IGNORE INTO task_search_doc (task_id) VALUES (?1)",
    "SELECT doc FROM task_search_doc WHERE task_id = ?1",
    "INSERT INTO task_search (rowid, title, description) VALUES (?1, ?2, ?3)",
    "INSERT INTO task_search (task_search, rowid, title, description) VALUES ('delete', ?1, ?2, ?3)",
    "INSERT INTO task_search (task_search, rank) VALUES ('automerge', 0)",
    "INSERT INTO task_search (task_search, rank) VALUES ('merge', ?1)",
};

const SearchIndex::Tables SearchIndex::commentTables = {
    "INSERT OR IGNORE INTO comment_search_doc (comment_id) VALUES (?1)",
    "SELECT doc FROM comment_search_doc WHERE comment_id = ?1",
    "INSERT INTO comment_search (rowid, message) VALUES (?1, ?2)",
    "INSERT INTO comment_search (comment_search, rowid, message) VALUES ('delete', ?1, ?2)",
    "INSERT INTO comment_search (comment_search, rank) VALUES ('automerge', 0)",
    "INSERT INTO comment_search (comment_search, rank) VALUES ('merge', ?1)",
};

SearchIndex::SearchIndex(SqliteDb &db) : m_db(db), m_stamp(MetaKey::searchIndexStamp, stampFormat()) {
  try {
    DbTx::inTx(m_db, [&] {
      for (const std::string_view sql : createStatements)
        m_db.exec(sql);
      if (!m_stamp.matches(m_db))
        rebuild();
      // Stored in the tables: set at every open, so that a file made before has it too.
      for (const Tables *tables : {&taskTables, &commentTables})
        m_db.exec(tables->noAutomerge);
    });
    m_usable = true;
  } catch (const OstrelError &error) {
    qWarning().noquote() << "replica: task search scans, its index could not be made:" << error.message();
  }
}

bool SearchIndex::canLookUp(const QString &needle) const {
  return m_usable && !matchText(needle).isEmpty();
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
  QStringList terms;
  for (const QList<char32_t> &codePoints : indexedRuns(needle)) {
    for (qsizetype i = 0; i + minNeedleLength <= codePoints.size(); ++i) {
      QString trigram = QString::fromUcs4(codePoints.constData() + i, minNeedleLength);
      trigram.replace(QLatin1Char('"'), QLatin1String("\"\""));
      trigram = QLatin1Char('"') + trigram + QLatin1Char('"');
      if (!terms.contains(trigram))
        terms.append(trigram);
    }
  }
  return terms.join(QLatin1String(" AND "));
}

void SearchIndex::beginWrite() {
  m_pending.clear();
}

void SearchIndex::indexTask(const TaskRow &row, std::span<const QString> before) {
  defer(taskTables, row.id, std::array{row.title, row.description}, before);
}

void SearchIndex::indexComment(const CommentRow &row, std::span<const QString> before) {
  defer(commentTables, row.id, std::array{row.message}, before);
}

void SearchIndex::defer(const Tables &tables, const QString &id, std::span<const QString> texts,
                        std::span<const QString> before) {
  if (m_usable)
    m_pending.push_back({&tables, id, {texts.begin(), texts.end()}, {before.begin(), before.end()}});
}

void SearchIndex::markInStep() {
  if (!m_usable)
    return;
  // Taken first: a failure here rolls the transaction back, and its entries go with it.
  const std::vector<Pending> pending = std::exchange(m_pending, {});
  for (const Pending &entry : pending)
    index(*entry.tables, entry.id, entry.texts, entry.before);
  for (const Tables *tables : {&taskTables, &commentTables}) {
    if (std::any_of(pending.begin(), pending.end(),
                    [&](const Pending &entry) { return entry.tables == tables; }))
      m_db.prepare(tables->merge).bind(1, mergePagesPerWrite).run();
  }
  m_stamp.write(m_db);
}

void SearchIndex::index(const Tables &tables, const QString &id, std::span<const QString> texts,
                        std::span<const QString> before) {
  std::optional<qint64> docId;
  if (!before.empty()) {
    SqliteStatement docOf = m_db.prepare(tables.docOf);
    docOf.bind(1, id);
    if (docOf.step())
      docId = docOf.columnInt64(0);
  }
  if (docId) {
    SqliteStatement remove = m_db.prepare(tables.remove);
    remove.bind(1, *docId);
    bindLowered(remove, before);
    remove.run();
  } else {
    SqliteStatement doc = m_db.prepare(tables.newDoc);
    doc.bind(1, id);
    doc.run();
    if (doc.changes() != 0) {
      docId = doc.lastInsertRowId();
    } else {
      // An entry whose text is not known stays: the new text can only add candidates to it.
      SqliteStatement docOf = m_db.prepare(tables.docOf);
      docOf.bind(1, id);
      docOf.step();
      docId = docOf.columnInt64(0);
    }
  }
  SqliteStatement add = m_db.prepare(tables.add);
  add.bind(1, *docId);
  bindLowered(add, texts);
  add.run();
}

void SearchIndex::rebuild() {
  for (const std::string_view sql : dropStatements)
    m_db.exec(sql);
  for (const std::string_view sql : createStatements)
    m_db.exec(sql);
  SqliteStatement tasks = m_db.prepare(allTasksSql);
  while (tasks.step()) {
    index(taskTables, tasks.columnText(0), std::array{tasks.columnText(1), tasks.columnText(2)}, {});
  }
  SqliteStatement comments = m_db.prepare(allCommentsSql);
  while (comments.step()) {
    index(commentTables, comments.columnText(0), std::array{comments.columnText(1)}, {});
  }
  m_stamp.write(m_db);
}

} // namespace ostrel
