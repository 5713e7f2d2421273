#pragma once

#include "shared/utils/json.h"

#include <QString>

#include <optional>

namespace ostrel {

// A local file waiting for upload or binding (table "attachment_outbox");
// never replicated. Unbound while it has neither a task nor a comment id.
struct AttachmentOutboxRow {
  // Lowercase UUID v4; also the file's name in the attachments folder.
  QString id;
  std::optional<QString> taskId;
  std::optional<QString> commentId;
  QString name;
  std::optional<QString> mime;
  qint64 size = 0;
  std::optional<QString> sha256;
  qint64 createdAt = 0;
  bool uploaded = false;

  // Reads the table's columns; `uploaded` is true only for 1.
  static AttachmentOutboxRow fromJson(const Json &row);

  bool operator==(const AttachmentOutboxRow &) const = default;
};

} // namespace ostrel
