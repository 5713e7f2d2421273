/*
 * Turns one stored row into an AttachmentOutboxRow, reading most columns through JsonReader and
 * the uploaded flag straight from the JSON.
 */
#include "shared/model/attachment_outbox_row.h"

#include "shared/model/json_reader.h"

namespace ostrel {

AttachmentOutboxRow AttachmentOutboxRow::fromJson(const Json &row) {
  const JsonReader fields(row, QStringLiteral("AttachmentOutboxRow"));
  AttachmentOutboxRow outbox;
  outbox.id = fields.id("id");
  outbox.taskId = fields.optionalId("task_id");
  outbox.commentId = fields.optionalId("comment_id");
  outbox.name = fields.text("name");
  outbox.mime = fields.optionalText("mime");
  outbox.size = fields.integer("size");
  outbox.sha256 = fields.optionalText("sha256");
  outbox.createdAt = fields.integer("created_at");
  // Unlike the replicated flags, any stored value but 1 reads as not uploaded.
  const auto uploaded = row.find("uploaded");
  // The checks run before get, so a missing column, a null or a JSON true gives false without a
  // conversion being tried.
  outbox.uploaded = uploaded != row.end() && uploaded->is_number_integer() && uploaded->get<qint64>() == 1;
  return outbox;
}

} // namespace ostrel
