#include "shared/model/attachment_outbox_row.h"

#include "shared/utils/errors.h"
#include "shared/utils/json_fields.h"

namespace ostrel {

AttachmentOutboxRow AttachmentOutboxRow::fromJson(const Json &row) {
  const JsonFields fields(row, QStringLiteral("AttachmentOutboxRow"));
  AttachmentOutboxRow outbox;
  const std::optional<QString> id = fields.id("id");
  if (!id)
    throw TypeFailure(QStringLiteral("AttachmentOutboxRow: \"id\" is missing"));
  outbox.id = *id;
  outbox.taskId = fields.id("task_id");
  outbox.commentId = fields.id("comment_id");
  outbox.name = fields.requiredText("name");
  outbox.mime = fields.optionalText("mime");
  outbox.size = fields.requiredInteger("size");
  outbox.sha256 = fields.optionalText("sha256");
  outbox.createdAt = fields.requiredInteger("created_at");
  // Unlike the replicated flags, any stored value but 1 reads as not uploaded.
  const auto uploaded = row.find("uploaded");
  outbox.uploaded = uploaded != row.end() && uploaded->is_number_integer() && uploaded->get<qint64>() == 1;
  return outbox;
}

} // namespace ostrel
