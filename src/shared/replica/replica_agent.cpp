#include "shared/replica/replica.h"

#include "shared/replica/progress_comment_sql.h"

#include <string>

namespace ostrel {

namespace {

// The inbox queries: a head, the watermark fragment only when a watermark is
// given (its three values bound last), then the order by version. The bot's own tasks lead through
// the performer index: the statistics know only the average number of tasks per performer, far
// above a bot's, and would have every sweep read every task.
constexpr std::string_view inboxCommentsHead =
    "SELECT c.* FROM task t INDEXED BY idx_task_performer CROSS JOIN comment c ON c.task_id = t.id WHERE "
    "t.performer_id = ? AND c.author_id = ? AND c.deleted = 0 ";
// With a watermark the comments after it lead through the recency index: planned without
// statistics, the bot's roles led instead, and every sweep sought into each task of the bot's
// projects for the few comments a change brings.
constexpr std::string_view mentionCommentsHead =
    "SELECT c.* FROM comment c INDEXED BY idx_comment_recency CROSS JOIN task t ON t.id = c.task_id AND "
    "t.deleted = 0 CROSS JOIN project_member pm ON pm.project_id = t.project_id AND pm.member_id = ? AND "
    "pm.deleted = 0 WHERE c.author_id = ? AND c.deleted = 0 AND (c.message LIKE '%@%' OR c.message LIKE "
    "'%/user/%') ";
// Without a watermark the same candidates lead through the bot's live roles: led by the comments,
// a bot that was never told anything would read every comment of the workspace at each sweep.
constexpr std::string_view mentionCommentsByRoleHead =
    "SELECT c.* FROM project_member pm INDEXED BY idx_project_member_member CROSS JOIN task t INDEXED BY "
    "idx_task_project ON t.project_id = pm.project_id AND t.deleted = 0 CROSS JOIN comment c ON c.task_id = "
    "t.id WHERE pm.member_id = ? AND pm.deleted = 0 AND c.author_id = ? AND c.deleted = 0 AND (c.message "
    "LIKE '%@%' OR c.message LIKE '%/user/%') ";
constexpr std::string_view commentWatermark = "AND (c.hlc_ms, c.hlc_counter, c.device_id) > (?, ?, ?) ";
constexpr std::string_view commentOrder = " ORDER BY c.hlc_ms, c.hlc_counter, c.device_id";

constexpr std::string_view inboxAttachmentsHead =
    "SELECT a.* FROM task t INDEXED BY idx_task_performer CROSS JOIN attachment a ON a.task_id = t.id WHERE "
    "t.performer_id = ? AND a.deleted = 0 ";
constexpr std::string_view attachmentWatermark = "AND (a.hlc_ms, a.hlc_counter, a.device_id) > (?, ?, ?) ";
constexpr std::string_view attachmentOrder = " ORDER BY a.hlc_ms, a.hlc_counter, a.device_id";

// The performer ids read from logged JSON are compared as text: a row
// written by the service may carry an id as a JSON number.
constexpr std::string_view assignmentsSql =
    "SELECT t.* FROM task t INDEXED BY idx_task_performer WHERE t.performer_id = ? AND t.deleted = 0 AND "
    "t.status = 'open' AND NOT EXISTS "
    "(SELECT 1 FROM comment c WHERE c.task_id = t.id AND c.author_id = ? AND c.deleted = 0) AND EXISTS (  "
    "SELECT 1 FROM op_log o  WHERE o.entity_id = t.id AND o.op_type = ? AND o.actor_id != ?    AND "
    "CAST(json_extract(o.payload, '$.payload.performer_id') AS TEXT) = ?    AND NOT EXISTS (      SELECT 1 "
    "FROM op_log p      WHERE p.entity_id = t.id        AND p.hlc_ms = json_extract(o.payload, "
    "'$.base_hlc_ms')        AND p.hlc_counter = json_extract(o.payload, '$.base_hlc_counter')        AND "
    "p.device_id = json_extract(o.payload, '$.base_device_id')        AND CAST(json_extract(p.payload, "
    "'$.payload.performer_id') AS TEXT) = ?)) ORDER BY t.project_order";
// Led by the bot's progress comments through their own index: asked of every task, the drafts would
// read the whole workspace at each start of the bot.
constexpr std::string_view draftTasksSql =
    "SELECT t.* FROM task t WHERE t.id IN (SELECT task_id FROM comment INDEXED BY idx_comment_progress WHERE "
    "author_id = ? AND deleted = 0 AND " OSTREL_PROGRESS_COMMENT ") AND t.deleted = 0 AND t.status NOT IN "
    "('closed', 'declined') ORDER BY t.project_order";

constexpr std::string_view deviceRowsSql = "SELECT * FROM device ORDER BY id";
constexpr std::string_view deviceCmdsForSql =
    "SELECT * FROM device_cmd WHERE target_device_id = ? AND id > ? ORDER BY id";
// The op that wrote the command's current row (its version) must come from a
// live owner member; another op logged under the same id counts for nothing.
constexpr std::string_view deviceCmdFromOwnerSql =
    "SELECT 1 FROM device_cmd d JOIN op_log o ON o.entity_id = d.id AND o.op_type = ? AND o.hlc_ms = "
    "d.hlc_ms "
    "AND o.hlc_counter = d.hlc_counter AND o.device_id = d.device_id JOIN member m ON m.id = o.actor_id AND "
    "m.is_owner = 1 AND m.deleted = 0 WHERE d.id = ? LIMIT 1";
constexpr std::string_view ownerMemberSql =
    "SELECT id FROM member WHERE is_owner = 1 AND deleted = 0 ORDER BY hlc_ms DESC, hlc_counter DESC, "
    "device_id DESC LIMIT 1";

// head + fragment + order, or head + order without a watermark; the texts
// are built once from the constants above.
struct WatermarkQuery {
  WatermarkQuery(std::string_view head, std::string_view fragment, std::string_view order)
      : WatermarkQuery(head, head, fragment, order) {}
  // With a head of its own for the query without a watermark.
  WatermarkQuery(std::string_view allHead, std::string_view head, std::string_view fragment,
                 std::string_view order)
      : all(std::string(allHead) + std::string(order)),
        after(std::string(head) + std::string(fragment) + std::string(order)) {}

  const std::string &sql(const std::optional<HlcVersion> &watermark) const { return watermark ? after : all; }
  static std::vector<SqlValue> params(std::vector<SqlValue> leading,
                                      const std::optional<HlcVersion> &watermark) {
    if (watermark) {
      leading.emplace_back(watermark->ms);
      leading.emplace_back(watermark->counter);
      leading.emplace_back(watermark->deviceId);
    }
    return leading;
  }

  std::string all;
  std::string after;
};

const WatermarkQuery &inboxComments() {
  static const WatermarkQuery query(inboxCommentsHead, commentWatermark, commentOrder);
  return query;
}
const WatermarkQuery &mentionComments() {
  static const WatermarkQuery query(mentionCommentsByRoleHead, mentionCommentsHead, commentWatermark,
                                    commentOrder);
  return query;
}
const WatermarkQuery &inboxAttachments() {
  static const WatermarkQuery query(inboxAttachmentsHead, attachmentWatermark, attachmentOrder);
  return query;
}

} // namespace

std::vector<CommentRow> Replica::agentInboxComments(const QString &botId, const QString &authorId,
                                                    const std::optional<HlcVersion> &watermark) const {
  return selectRows(inboxComments().sql(watermark), CommentRow::fromJson,
                    WatermarkQuery::params({botId, authorId}, watermark));
}

std::vector<CommentRow> Replica::agentMentionComments(const QString &botId, const QString &authorId,
                                                      const std::optional<HlcVersion> &watermark) const {
  return selectRows(mentionComments().sql(watermark), CommentRow::fromJson,
                    WatermarkQuery::params({botId, authorId}, watermark));
}

std::vector<AttachmentRow> Replica::agentInboxAttachments(const QString &botId,
                                                          const std::optional<HlcVersion> &watermark) const {
  return selectRows(inboxAttachments().sql(watermark), AttachmentRow::fromJson,
                    WatermarkQuery::params({botId}, watermark));
}

std::vector<TaskRow> Replica::agentAssignments(const QString &botId) const {
  return selectRows(assignmentsSql, TaskRow::fromJson,
                    {botId, botId, QString::fromLatin1(OpType::upsertTask), botId, botId, botId});
}

std::vector<TaskRow> Replica::agentDraftTasks(const QString &botId) const {
  return selectRows(draftTasksSql, TaskRow::fromJson, {botId});
}

std::vector<DeviceRow> Replica::deviceRows() const {
  return selectRows(deviceRowsSql, DeviceRow::fromJson);
}

std::vector<DeviceCmdRow> Replica::deviceCmdsFor(const QString &targetDeviceId,
                                                 const QString &afterId) const {
  return selectRows(deviceCmdsForSql, DeviceCmdRow::fromJson, {targetDeviceId, afterId});
}

bool Replica::deviceCmdFromOwner(const QString &commandId) const {
  return selectOne(deviceCmdFromOwnerSql, [](const Json &) { return true; },
                   {QString::fromLatin1(OpType::deviceCmd), commandId})
      .has_value();
}

std::optional<QString> Replica::ownerMemberFromJournal() const {
  return selectOne(ownerMemberSql, [](const Json &row) { return fromJsonText(row.at("id")); });
}

} // namespace ostrel
