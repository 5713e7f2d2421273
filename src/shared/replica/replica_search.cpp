#include "shared/replica/replica.h"

#include "shared/replica/search_index.h"
#include "shared/utils/lower_case.h"

#include <QSet>

namespace ostrel {

namespace {

constexpr qsizetype maxHits = 50;

// Numbered, non-deleted tasks, most recently changed first: all of them, or (through the search
// index of SearchIndex) only those whose title or description holds the needle.
#define OSTREL_TASK_PASS                                                                                     \
  "SELECT t.id, t.project_id, t.project_order, t.title, t.description, t.status, p.key AS project_key "      \
  "FROM task t JOIN project p ON p.id = t.project_id WHERE t.deleted = 0 AND t.project_order IS NOT NULL"
#define OSTREL_TASK_CANDIDATES                                                                               \
  " AND t.id IN (SELECT d.task_id FROM task_search s JOIN task_search_doc d ON d.doc = s.rowid WHERE "       \
  "task_search MATCH ?1)"
#define OSTREL_TASK_ORDER " ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id"

// Live comments of those tasks, most recently changed first, likewise.
#define OSTREL_COMMENT_PASS                                                                                  \
  "SELECT c.id AS comment_id, c.message, t.id, t.project_id, t.project_order, t.title, t.status, p.key AS "  \
  "project_key FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 AND t.project_order IS NOT " \
  "NULL JOIN project p ON p.id = t.project_id WHERE c.deleted = 0"
#define OSTREL_COMMENT_CANDIDATES                                                                            \
  " AND c.id IN (SELECT d.comment_id FROM comment_search s JOIN comment_search_doc d ON d.doc = s.rowid "    \
  "WHERE comment_search MATCH ?1)"
#define OSTREL_COMMENT_ORDER " ORDER BY c.hlc_ms DESC, c.hlc_counter DESC, c.device_id"

// The four forms of one pass: scanning or by candidates, in every project or in one.
struct PassStatements {
  std::string_view scan;
  std::string_view scanProject;
  std::string_view candidates;
  std::string_view candidatesProject;
};

constexpr PassStatements taskPass = {
    OSTREL_TASK_PASS OSTREL_TASK_ORDER,
    OSTREL_TASK_PASS " AND t.project_id = ?1" OSTREL_TASK_ORDER,
    OSTREL_TASK_PASS OSTREL_TASK_CANDIDATES OSTREL_TASK_ORDER,
    OSTREL_TASK_PASS " AND t.project_id = ?2" OSTREL_TASK_CANDIDATES OSTREL_TASK_ORDER,
};
constexpr PassStatements commentPass = {
    OSTREL_COMMENT_PASS OSTREL_COMMENT_ORDER,
    OSTREL_COMMENT_PASS " AND t.project_id = ?1" OSTREL_COMMENT_ORDER,
    OSTREL_COMMENT_PASS OSTREL_COMMENT_CANDIDATES OSTREL_COMMENT_ORDER,
    OSTREL_COMMENT_PASS " AND t.project_id = ?2" OSTREL_COMMENT_CANDIDATES OSTREL_COMMENT_ORDER,
};

#undef OSTREL_COMMENT_ORDER
#undef OSTREL_COMMENT_CANDIDATES
#undef OSTREL_COMMENT_PASS
#undef OSTREL_TASK_ORDER
#undef OSTREL_TASK_CANDIDATES
#undef OSTREL_TASK_PASS

namespace taskColumn {
constexpr int id = 0;
constexpr int projectOrder = 2;
constexpr int title = 3;
constexpr int description = 4;
constexpr int projectKey = 6;
} // namespace taskColumn

namespace commentColumn {
constexpr int commentId = 0;
constexpr int message = 1;
constexpr int taskId = 2;
constexpr int projectOrder = 4;
constexpr int title = 5;
constexpr int projectKey = 7;
} // namespace commentColumn

// `match` is the search index's MATCH text when the pass reads only the index's candidates.
SqliteStatement preparePass(SqliteDb &db, const PassStatements &pass, const std::optional<QString> &projectId,
                            const std::optional<QString> &match) {
  if (!match) {
    SqliteStatement select = db.prepare(projectId ? pass.scanProject : pass.scan);
    if (projectId)
      select.bind(1, *projectId);
    return select;
  }
  SqliteStatement select = db.prepare(projectId ? pass.candidatesProject : pass.candidates);
  select.bind(1, *match);
  if (projectId)
    select.bind(2, *projectId);
  return select;
}

// Plain substring test under full Unicode lower-casing (Cyrillic included), the final sigma folded.
bool lowerContains(const QString &text, const QString &needle) {
  return lowerCaseFolded(text).contains(needle);
}

} // namespace

std::vector<TaskSearchHit> Replica::searchTasks(const QString &query,
                                                const std::optional<QString> &projectId) const {
  const QString needle = lowerCaseFolded(query.trimmed());
  if (needle.isEmpty())
    return {};

  SqliteDb &connection = db();

  std::vector<TaskSearchHit> titleHits;
  std::vector<TaskSearchHit> descriptionHits;
  QSet<QString> hitTasks;

  // The index only leaves out rows that cannot hit: every candidate is checked as in the scan.
  const auto matchIf = [&](bool few) {
    return few ? std::optional(SearchIndex::matchText(needle)) : std::nullopt;
  };
  SqliteStatement tasks =
      preparePass(connection, taskPass, projectId, matchIf(m_searchIndex->fewTasksHold(needle)));
  // A missing title, description or message reads as empty text.
  while (qsizetype(titleHits.size()) < maxHits && tasks.step()) {
    QString title = tasks.columnText(taskColumn::title);
    if (lowerContains(title, needle)) {
      hitTasks.insert(tasks.columnText(taskColumn::id));
      titleHits.push_back({tasks.columnText(taskColumn::projectKey),
                           tasks.columnInt64(taskColumn::projectOrder), title, title, std::nullopt});
      continue;
    }
    // Once both lists hold 50 hits no later description hit can be returned
    // (title hits go first) and the comment pass is skipped.
    if (qsizetype(titleHits.size() + descriptionHits.size()) >= maxHits)
      continue;
    QString description = tasks.columnText(taskColumn::description);
    if (lowerContains(description, needle)) {
      hitTasks.insert(tasks.columnText(taskColumn::id));
      descriptionHits.push_back({tasks.columnText(taskColumn::projectKey),
                                 tasks.columnInt64(taskColumn::projectOrder), std::move(title),
                                 std::move(description), std::nullopt});
    }
  }

  std::vector<TaskSearchHit> hits = std::move(titleHits);
  hits.reserve(size_t(maxHits));
  for (TaskSearchHit &hit : descriptionHits) {
    if (qsizetype(hits.size()) == maxHits)
      break;
    hits.push_back(std::move(hit));
  }
  if (qsizetype(hits.size()) >= maxHits)
    return hits;

  SqliteStatement comments =
      preparePass(connection, commentPass, projectId, matchIf(m_searchIndex->fewCommentsHold(needle)));
  while (qsizetype(hits.size()) < maxHits && comments.step()) {
    QString taskId = comments.columnText(commentColumn::taskId);
    if (hitTasks.contains(taskId))
      continue;
    QString message = comments.columnText(commentColumn::message);
    if (!lowerContains(message, needle))
      continue;
    hitTasks.insert(std::move(taskId));
    hits.push_back({comments.columnText(commentColumn::projectKey),
                    comments.columnInt64(commentColumn::projectOrder),
                    comments.columnText(commentColumn::title), std::move(message),
                    comments.columnText(commentColumn::commentId)});
  }
  return hits;
}

} // namespace ostrel
