/*
 * Keeps attachment rows in a local outbox table: a row is inserted, tied to a task or comment,
 * marked uploaded and deleted by separate calls. Each call is one prepared statement, and the
 * methods here neither open a transaction nor impose an order on the steps. Reads return rows by
 * creation time.
 */
#include "shared/replica/replica.h"

#include <string>

namespace ostrel {

namespace {

// A row that conflicts on a unique key is replaced whole, so its bindings and uploaded flag come
// from the new row.
constexpr std::string_view outboxInsertSql = "INSERT OR REPLACE INTO attachment_outbox (id, task_id, "
                                             "comment_id, name, mime, size, sha256, created_at, "
                                             "uploaded) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Followed by one placeholder per id, joined with ", ", and ")".
constexpr std::string_view outboxBindHead = "UPDATE attachment_outbox SET task_id = COALESCE(?, task_id), "
                                            "comment_id = COALESCE(?, comment_id) WHERE id IN (";
// Once a row gets a comment id it leaves this list and is found through outboxByCommentSql, even
// if its task id is still set.
constexpr std::string_view outboxByTaskSql =
    "SELECT * FROM attachment_outbox WHERE task_id = ? AND comment_id IS NULL ORDER BY created_at";
constexpr std::string_view outboxByCommentSql =
    "SELECT * FROM attachment_outbox WHERE comment_id = ? ORDER BY created_at";
constexpr std::string_view outboxByIdSql = "SELECT * FROM attachment_outbox WHERE id = ?";
constexpr std::string_view outboxAllSql = "SELECT * FROM attachment_outbox ORDER BY created_at";
constexpr std::string_view outboxMarkUploadedSql = "UPDATE attachment_outbox SET uploaded = 1 WHERE id = ?";
constexpr std::string_view outboxDeleteSql = "DELETE FROM attachment_outbox WHERE id = ?";

// For three ids the text ends in "IN (?, ?, ?)"; only the placeholders vary, the ids themselves
// are bound by the caller.
std::string outboxBindSql(qsizetype idCount) {
  std::string sql(outboxBindHead);
  for (qsizetype i = 0; i < idCount; ++i)
    sql += i == 0 ? "?" : ", ?";
  sql += ")";
  return sql;
}

} // namespace

void Replica::outboxInsert(const AttachmentOutboxRow &row) {
  SqliteStatement insert = db().prepare(outboxInsertSql);
  insert.bind(1, row.id)
      .bind(2, row.taskId)
      .bind(3, row.commentId)
      .bind(4, row.name)
      .bind(5, row.mime)
      .bind(6, row.size)
      .bind(7, row.sha256)
      .bind(8, row.createdAt)
      .bind(9, row.uploaded);
  insert.run();
}

// An absent task or comment id keeps the stored value through COALESCE, so this call can set or
// change a binding but not clear one.
void Replica::outboxBind(const QStringList &ids, const std::optional<QString> &taskId,
                         const std::optional<QString> &commentId) {
  if (ids.isEmpty())
    return;
  SqliteStatement update = db().prepare(outboxBindSql(ids.size()));
  update.bind(1, taskId).bind(2, commentId);
  // Parameters 1 and 2 hold the bindings, so ids start at 3: two ids take 3 and 4.
  for (qsizetype i = 0; i < ids.size(); ++i)
    update.bind(int(i + 3), ids[i]);
  update.run();
}

std::vector<AttachmentOutboxRow> Replica::outboxByTask(const QString &taskId) const {
  return selectRows(outboxByTaskSql, AttachmentOutboxRow::fromJson, {taskId});
}

std::vector<AttachmentOutboxRow> Replica::outboxByComment(const QString &commentId) const {
  return selectRows(outboxByCommentSql, AttachmentOutboxRow::fromJson, {commentId});
}

std::optional<AttachmentOutboxRow> Replica::outboxById(const QString &id) const {
  return selectOne(outboxByIdSql, AttachmentOutboxRow::fromJson, {id});
}

std::vector<AttachmentOutboxRow> Replica::outboxAll() const {
  return selectRows(outboxAllSql, AttachmentOutboxRow::fromJson);
}

// An id with no row updates nothing, and the caller is not told.
void Replica::outboxMarkUploaded(const QString &id) {
  SqliteStatement update = db().prepare(outboxMarkUploadedSql);
  update.bind(1, id);
  update.run();
}

void Replica::outboxDelete(const QString &id) {
  SqliteStatement remove = db().prepare(outboxDeleteSql);
  remove.bind(1, id);
  remove.run();
}

} // namespace ostrel
