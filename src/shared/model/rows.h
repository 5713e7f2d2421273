#pragma once

#include "shared/replica/hlc.h"
#include "shared/utils/json.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ostrel {

// The common face of the ten replicated row types. A row is always handled
// whole; its JSON (keys in a fixed order, version keys last) is at once the
// op payload, the table's columns and what travels to other devices.
//
// Every `fromJson` reads a JSON object or a database row given as an object
// of column name to value, and throws TypeFailure (naming the row type and
// key) on a non-object or a missing or mistyped required value. Flags are
// integers: 0 reads as false, any other integer as true; they are written as
// 0 and 1.
class VersionedRow {
public:
  virtual ~VersionedRow() = default;

  // The entity id of the row's operations.
  virtual QString rowId() const = 0;
  // Every key of the row, in order, empty optionals as null.
  virtual Json toJson() const = 0;

  // Only "hlc_ms", "hlc_counter" and "device_id".
  Json versionJson() const;
  const QString &rowDeviceId() const { return deviceId; }
  HlcVersion version() const { return {hlcMs, hlcCounter, deviceId}; }
  // Stamps the row with a new version.
  void setVersion(const HlcStamp &stamp, const QString &writerDeviceId);

  qint64 hlcMs = 0;
  qint64 hlcCounter = 0;
  QString deviceId;

protected:
  VersionedRow() = default;
  VersionedRow(const VersionedRow &) = default;
  VersionedRow &operator=(const VersionedRow &) = default;
};

// A person or bot of the workspace (table "member").
struct MemberRow : VersionedRow {
  QString id;
  QString kind;
  QString name;
  std::optional<QString> email;
  std::optional<QString> owner;
  std::optional<QString> host;
  std::optional<QString> rules;
  bool isOwner = false;
  bool deleted = false;

  QString rowId() const override { return id; }
  Json toJson() const override;
  static MemberRow fromJson(const Json &object);
};

// Table "project".
struct ProjectRow : VersionedRow {
  QString id;
  QString key;
  QString name;
  qint64 createdAt = 0;
  bool deleted = false;

  QString rowId() const override { return id; }
  Json toJson() const override;
  static ProjectRow fromJson(const Json &object);
};

// A member's role in a project (table "project_member").
struct ProjectMemberRow : VersionedRow {
  QString projectId;
  QString memberId;
  QString role;
  bool deleted = false;

  // project id + "/" + member id
  QString rowId() const override;
  Json toJson() const override;
  static ProjectMemberRow fromJson(const Json &object);
};

// Table "task".
struct TaskRow : VersionedRow {
  QString id;
  QString projectId;
  std::optional<qint64> projectOrder;
  QString status;
  QString authorId;
  std::optional<QString> performerId;
  std::optional<qint64> deadline;
  QString title;
  QString description;
  // A JSON array of file ids, as text.
  QString attachments = QStringLiteral("[]");
  qint64 createdAt = 0;
  bool deleted = false;

  QString rowId() const override { return id; }
  Json toJson() const override;
  static TaskRow fromJson(const Json &object);
};

// Table "comment". The creation version stays fixed across edits; an empty
// creation value stands for the current version's value.
struct CommentRow : VersionedRow {
  QString id;
  QString taskId;
  QString authorId;
  QString message;
  qint64 createdAt = 0;
  std::optional<qint64> editedAt;
  bool deleted = false;
  std::optional<qint64> createdHlcMs;
  std::optional<qint64> createdHlcCounter;
  std::optional<QString> createdDeviceId;

  // The creation values as written to JSON and to the table's NOT NULL columns.
  qint64 effectiveCreatedHlcMs() const { return createdHlcMs.value_or(hlcMs); }
  qint64 effectiveCreatedHlcCounter() const { return createdHlcCounter.value_or(hlcCounter); }
  QString effectiveCreatedDeviceId() const { return createdDeviceId.value_or(deviceId); }

  QString rowId() const override { return id; }
  Json toJson() const override;
  static CommentRow fromJson(const Json &object);
};

// Table "task_like".
struct TaskLikeRow : VersionedRow {
  QString taskId;
  QString memberId;
  bool liked = false;

  // task id + "/" + member id
  QString rowId() const override;
  Json toJson() const override;
  static TaskLikeRow fromJson(const Json &object);
};

// A file attached to a task or to one of its comments (table "attachment").
struct AttachmentRow : VersionedRow {
  QString id;
  QString taskId;
  // Null when the file belongs to the task itself.
  std::optional<QString> commentId;
  QString name;
  std::optional<QString> mime;
  qint64 size = 0;
  std::optional<QString> sha256;
  bool deleted = false;

  QString rowId() const override { return id; }
  Json toJson() const override;
  static AttachmentRow fromJson(const Json &object);
};

// A device's heartbeat (table "device"); the version's milliseconds are the
// heartbeat time.
struct DeviceRow : VersionedRow {
  QString id;
  QString platform;
  std::optional<QString> name;
  bool caffeine = false;
  // Read from any number, a fraction cut toward zero.
  std::optional<qint64> battery;

  QString rowId() const override { return id; }
  Json toJson() const override;
  static DeviceRow fromJson(const Json &object);
};

// A command addressed to one device (table "device_cmd").
struct DeviceCmdRow : VersionedRow {
  QString id;
  QString targetDeviceId;
  QString kind;
  QString payload;

  QString rowId() const override { return id; }
  Json toJson() const override;
  static DeviceCmdRow fromJson(const Json &object);
};

// A read marker (table "task_read"): a task id (the task was opened), the
// task id + "#c" (its comments were read) or "" (the account's unread epoch).
struct TaskReadRow : VersionedRow {
  QString taskId;

  QString rowId() const override { return taskId; }
  Json toJson() const override;
  static TaskReadRow fromJson(const Json &object);
};

// The marker id of "the comments of this task were read".
QString commentsReadId(const QString &taskId);
// The task id of a marker id: a trailing "#c" removed, any other id unchanged.
QString taskReadTaskId(const QString &markerId);

} // namespace ostrel
