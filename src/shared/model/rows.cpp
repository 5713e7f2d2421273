/*
 * Turns each row type into a JSON object and back, and stamps rows with versions. Each toJson
 * lists the row's own keys and passes them to withVersion, which merges in the three version keys.
 * Each fromJson wraps the object in a JsonReader named after the row type, fills the fields and
 * ends with readVersion; the first bad value throws, so no half-filled row is returned. The key
 * names in a toJson and its fromJson must stay in step, since nothing else ties them together.
 */
#include "shared/model/rows.h"

#include "shared/model/json_reader.h"

namespace ostrel {
namespace {

// An empty value still yields a null, so the key stays in the object and reads back as none.
Json optionalInteger(const std::optional<qint64> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// Gives a JSON integer rather than a boolean, because the reader's flag goes through integer and
// would refuse true or false.
Json flag(bool value) {
  return value ? 1 : 0;
}

// Reads the three version keys that every row ends with.
void readVersion(VersionedRow &row, const JsonReader &fields) {
  // None of the three has a fallback: a row that lacks any part of its version is refused,
  // although the fields themselves start at 0 and empty.
  row.hlcMs = fields.integer("hlc_ms");
  row.hlcCounter = fields.integer("hlc_counter");
  row.deviceId = fields.text("device_id");
}

// Works on its own copy of object. update overwrites keys of the same name, so a row must not name
// a field of its own like a version key.
Json withVersion(Json object, const VersionedRow &row) {
  object.update(row.versionJson());
  return object;
}

} // namespace

Json VersionedRow::versionJson() const {
  return Json{{"hlc_ms", hlcMs}, {"hlc_counter", hlcCounter}, {"device_id", toJsonText(deviceId)}};
}

// Replaces all three parts together, as they form one version. On a CommentRow whose creation
// values are empty this also moves the effective creation version, so fill those first if it has
// to stay.
void VersionedRow::setVersion(const HlcStamp &stamp, const QString &writerDeviceId) {
  hlcMs = stamp.ms;
  hlcCounter = stamp.counter;
  deviceId = writerDeviceId;
}

Json MemberRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"kind", toJsonText(kind)},
                          {"name", toJsonText(name)},
                          {"email", toJsonText(email)},
                          {"owner", toJsonText(owner)},
                          {"host", toJsonText(host)},
                          {"rules", toJsonText(rules)},
                          {"is_owner", flag(isOwner)},
                          {"deleted", flag(deleted)}},
                     *this);
}

// The required texts are checked for type only, so an empty name passes. Email, owner, host and
// rules may be absent or null, and both read as none.
MemberRow MemberRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("MemberRow"));
  MemberRow row;
  row.id = fields.text("id");
  row.kind = fields.text("kind");
  row.name = fields.text("name");
  row.email = fields.optionalText("email");
  row.owner = fields.optionalText("owner");
  row.host = fields.optionalText("host");
  row.rules = fields.optionalText("rules");
  // A missing flag reads as false, the same as the field's default. A stored 2 reads as true and
  // is written back as 1.
  row.isOwner = fields.flagOr("is_owner", false);
  row.deleted = fields.flagOr("deleted", false);
  readVersion(row, fields);
  return row;
}

Json ProjectRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"key", toJsonText(key)},
                          {"name", toJsonText(name)},
                          {"created_at", createdAt},
                          {"deleted", flag(deleted)}},
                     *this);
}

ProjectRow ProjectRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("ProjectRow"));
  ProjectRow row;
  row.id = fields.text("id");
  row.key = fields.text("key");
  row.name = fields.text("name");
  // Required, so a missing creation time throws instead of leaving the field's default of 0.
  row.createdAt = fields.integer("created_at");
  row.deleted = fields.flagOr("deleted", false);
  readVersion(row, fields);
  return row;
}

// Project "p1" and member "m2" give "p1/m2". The id is built on each call and is not a key of the
// JSON, so it follows any change to either part.
QString ProjectMemberRow::rowId() const {
  return projectId + QLatin1Char('/') + memberId;
}

Json ProjectMemberRow::toJson() const {
  return withVersion(Json{{"project_id", toJsonText(projectId)},
                          {"member_id", toJsonText(memberId)},
                          {"role", toJsonText(role)},
                          {"deleted", flag(deleted)}},
                     *this);
}

// There is no "id" key to read; the two required ids are the row's identity.
ProjectMemberRow ProjectMemberRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("ProjectMemberRow"));
  ProjectMemberRow row;
  row.projectId = fields.text("project_id");
  row.memberId = fields.text("member_id");
  row.role = fields.text("role");
  row.deleted = fields.flagOr("deleted", false);
  readVersion(row, fields);
  return row;
}

Json TaskRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"project_id", toJsonText(projectId)},
                          {"project_order", optionalInteger(projectOrder)},
                          {"status", toJsonText(status)},
                          {"author_id", toJsonText(authorId)},
                          {"performer_id", toJsonText(performerId)},
                          {"deadline", optionalInteger(deadline)},
                          {"title", toJsonText(title)},
                          {"description", toJsonText(description)},
                          {"attachments", toJsonText(attachments)},
                          {"created_at", createdAt},
                          {"deleted", flag(deleted)}},
                     *this);
}

TaskRow TaskRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("TaskRow"));
  TaskRow row;
  row.id = fields.text("id");
  row.projectId = fields.text("project_id");
  // An absent or null order stays none, which differs from 0. A float such as 3.0 is refused,
  // unlike a device's battery.
  row.projectOrder = fields.optionalInteger("project_order");
  row.status = fields.text("status");
  row.authorId = fields.text("author_id");
  // Read through parseId, so an integer 42 is accepted as "42", while the other ids of this row
  // must be text. toJson writes it as text again, not through wireId.
  row.performerId = fields.optionalId("performer_id");
  row.deadline = fields.optionalInteger("deadline");
  row.title = fields.text("title");
  row.description = fields.text("description");
  // An absent or null value becomes the empty JSON array, matching the field's default. The text
  // is stored as it comes and is not parsed here.
  row.attachments = fields.textOr("attachments", QStringLiteral("[]"));
  row.createdAt = fields.integer("created_at");
  row.deleted = fields.flagOr("deleted", false);
  readVersion(row, fields);
  return row;
}

// Writes the effective creation values, never null for the two numbers. With hlcMs 500 and no
// createdHlcMs, created_hlc_ms goes out as 500; a row read back from that JSON holds 500 as its
// own value and keeps it when later stamped with 900.
Json CommentRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"task_id", toJsonText(taskId)},
                          {"author_id", toJsonText(authorId)},
                          {"message", toJsonText(message)},
                          {"created_at", createdAt},
                          {"edited_at", optionalInteger(editedAt)},
                          {"deleted", flag(deleted)},
                          {"created_hlc_ms", effectiveCreatedHlcMs()},
                          {"created_hlc_counter", effectiveCreatedHlcCounter()},
                          {"created_device_id", toJsonText(effectiveCreatedDeviceId())}},
                     *this);
}

CommentRow CommentRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("CommentRow"));
  CommentRow row;
  row.id = fields.text("id");
  row.taskId = fields.text("task_id");
  row.authorId = fields.text("author_id");
  row.message = fields.text("message");
  row.createdAt = fields.integer("created_at");
  row.editedAt = fields.optionalInteger("edited_at");
  row.deleted = fields.flagOr("deleted", false);
  // Each of the three may be missing on its own, and only the missing ones fall back to the
  // current version. They are left empty here rather than filled in.
  row.createdHlcMs = fields.optionalInteger("created_hlc_ms");
  row.createdHlcCounter = fields.optionalInteger("created_hlc_counter");
  row.createdDeviceId = fields.optionalText("created_device_id");
  readVersion(row, fields);
  return row;
}

// Task "t1" and member "m2" give "t1/m2", so one member has one like row per task, and taking the
// like back changes liked rather than the id.
QString TaskLikeRow::rowId() const {
  return taskId + QLatin1Char('/') + memberId;
}

Json TaskLikeRow::toJson() const {
  return withVersion(
      Json{{"task_id", toJsonText(taskId)}, {"member_id", toJsonText(memberId)}, {"liked", flag(liked)}},
      *this);
}

TaskLikeRow TaskLikeRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("TaskLikeRow"));
  TaskLikeRow row;
  row.taskId = fields.text("task_id");
  row.memberId = fields.text("member_id");
  // Required, unlike the deleted flags of other rows: a row without it throws instead of passing
  // as a withdrawn like.
  row.liked = fields.flag("liked");
  readVersion(row, fields);
  return row;
}

Json AttachmentRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"task_id", toJsonText(taskId)},
                          {"comment_id", toJsonText(commentId)},
                          {"name", toJsonText(name)},
                          {"mime", toJsonText(mime)},
                          {"size", size},
                          {"sha256", toJsonText(sha256)},
                          {"deleted", flag(deleted)}},
                     *this);
}

AttachmentRow AttachmentRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("AttachmentRow"));
  AttachmentRow row;
  row.id = fields.text("id");
  row.taskId = fields.text("task_id");
  // None means the file belongs to the task itself. An integer id is accepted and becomes text,
  // whereas task_id must already be text.
  row.commentId = fields.optionalId("comment_id");
  row.name = fields.text("name");
  row.mime = fields.optionalText("mime");
  // Must be present and an integer; mime and sha256 may be unknown, the size may not.
  row.size = fields.integer("size");
  row.sha256 = fields.optionalText("sha256");
  row.deleted = fields.flagOr("deleted", false);
  readVersion(row, fields);
  return row;
}

Json DeviceRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"platform", toJsonText(platform)},
                          {"name", toJsonText(name)},
                          {"caffeine", flag(caffeine)},
                          {"battery", optionalInteger(battery)}},
                     *this);
}

DeviceRow DeviceRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("DeviceRow"));
  DeviceRow row;
  row.id = fields.text("id");
  row.platform = fields.text("platform");
  row.name = fields.optionalText("name");
  row.caffeine = fields.flagOr("caffeine", false);
  // A battery of 87.6 is read as 87 and written back as 87. A number outside the 64-bit range
  // throws rather than being clamped.
  row.battery = fields.optionalTruncatedNumber("battery");
  readVersion(row, fields);
  return row;
}

Json DeviceCmdRow::toJson() const {
  return withVersion(Json{{"id", toJsonText(id)},
                          {"target_device_id", toJsonText(targetDeviceId)},
                          {"kind", toJsonText(kind)},
                          {"payload", toJsonText(payload)}},
                     *this);
}

DeviceCmdRow DeviceCmdRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("DeviceCmdRow"));
  DeviceCmdRow row;
  row.id = fields.text("id");
  row.targetDeviceId = fields.text("target_device_id");
  row.kind = fields.text("kind");
  // An absent or null payload reads as empty text, which is also what a newly built row holds.
  row.payload = fields.textOr("payload", QString());
  readVersion(row, fields);
  return row;
}

Json TaskReadRow::toJson() const {
  return withVersion(Json{{"task_id", toJsonText(taskId)}}, *this);
}

TaskReadRow TaskReadRow::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("TaskReadRow"));
  TaskReadRow row;
  // Only an absent, null or non-text value is refused. An empty text passes, which the
  // account-wide marker relies on.
  row.taskId = fields.text("task_id");
  readVersion(row, fields);
  return row;
}

// "t7" becomes "t7#c". Pass a plain task id: a marker id would get the suffix a second time.
QString commentsReadId(const QString &taskId) {
  return taskId + QStringLiteral("#c");
}

QString taskReadTaskId(const QString &markerId) {
  // The 2 is the length of "#c", so the suffix, this count and commentsReadId must change
  // together. "t7#c" gives "t7", and "t7" is returned as it is.
  return markerId.endsWith(QStringLiteral("#c")) ? markerId.chopped(2) : markerId;
}

} // namespace ostrel
