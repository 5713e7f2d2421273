#include "shared/replica/replica.h"

#include <QSet>

namespace ostrel {

namespace {

constexpr qsizetype maxHits = 50;

// Numbered, non-deleted tasks, most recently changed first.
constexpr std::string_view taskPassSql =
    "SELECT t.id, t.project_id, t.project_order, t.title, t.description, t.status, p.key AS project_key FROM "
    "task t JOIN project p ON p.id = t.project_id WHERE t.deleted = 0 AND t.project_order IS NOT NULL ORDER "
    "BY "
    "t.hlc_ms DESC, t.hlc_counter DESC, t.device_id";
constexpr std::string_view projectTaskPassSql =
    "SELECT t.id, t.project_id, t.project_order, t.title, t.description, t.status, p.key AS project_key FROM "
    "task t JOIN project p ON p.id = t.project_id WHERE t.deleted = 0 AND t.project_order IS NOT NULL AND "
    "t.project_id = ? ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id";

// Live comments of those tasks, most recently changed first.
constexpr std::string_view commentPassSql =
    "SELECT c.id AS comment_id, c.message, t.id, t.project_id, t.project_order, t.title, t.status, p.key AS "
    "project_key FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 AND t.project_order IS NOT "
    "NULL JOIN project p ON p.id = t.project_id WHERE c.deleted = 0 ORDER BY c.hlc_ms DESC, c.hlc_counter "
    "DESC, c.device_id";
constexpr std::string_view projectCommentPassSql =
    "SELECT c.id AS comment_id, c.message, t.id, t.project_id, t.project_order, t.title, t.status, p.key AS "
    "project_key FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 AND t.project_order IS NOT "
    "NULL JOIN project p ON p.id = t.project_id WHERE c.deleted = 0 AND t.project_id = ? ORDER BY c.hlc_ms "
    "DESC, c.hlc_counter DESC, c.device_id";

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

SqliteStatement prepareSearch(SqliteDb &db, std::string_view allProjectsSql, std::string_view oneProjectSql,
                              const std::optional<QString> &projectId) {
  SqliteStatement select = db.prepare(projectId ? oneProjectSql : allProjectsSql);
  if (projectId)
    select.bind(1, *projectId);
  return select;
}

// Plain substring test under full Unicode lower-casing (Cyrillic included).
bool lowerContains(const QString &text, const QString &needle) {
  return text.toLower().contains(needle);
}

} // namespace

std::vector<TaskSearchHit> Replica::searchTasks(const QString &query,
                                                const std::optional<QString> &projectId) const {
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty())
    return {};

  std::vector<TaskSearchHit> titleHits;
  std::vector<TaskSearchHit> descriptionHits;
  QSet<QString> hitTasks;

  // A missing title, description or message reads as empty text.
  SqliteStatement tasks = prepareSearch(db(), taskPassSql, projectTaskPassSql, projectId);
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

  SqliteStatement comments = prepareSearch(db(), commentPassSql, projectCommentPassSql, projectId);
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
