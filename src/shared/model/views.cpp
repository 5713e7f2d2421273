/*
 * Converts the workspace records to JSON and back, and derives the short texts shown from them,
 * such as names, task keys and links. Each fromJson wraps its object in a JsonReader that carries
 * the record's name and reads the keys straight into a new value, so no half-filled record ever
 * gets out. Records that share one JSON object, such as a project with its key and name or a bot
 * with its user, are read by handing the same value to both fromJson functions and written by
 * extending the inner record's object. The task classes add a layer each: TaskData holds the
 * editable keys, the card adds its place on a board, and TaskView adds the rest.
 */
#include "shared/model/views.h"

#include "shared/model/ids.h"
#include "shared/model/json_reader.h"
#include "shared/utils/errors.h"
#include "shared/utils/public_web.h"

namespace ostrel {
namespace {

// Works for a record with a toJson() and keeps the order of the list. The array is created before
// the loop, so an empty list gives [] and not null.
template <typename Record> Json listJson(const QList<Record> &records) {
  Json list = Json::array();
  for (const Record &record : records)
    list.push_back(record.toJson());
  return list;
}

Json textListJson(const QStringList &texts) {
  Json list = Json::array();
  for (const QString &text : texts)
    list.push_back(toJsonText(text));
  return list;
}

// A missing URL becomes null. FullyEncoded keeps the escapes, so a space in a path goes out as %20
// and not as a bare space.
Json urlJson(const std::optional<QUrl> &url) {
  return url ? toJsonText(url->toString(QUrl::FullyEncoded)) : Json(nullptr);
}

// dump() would put quotes and escapes around a text, so texts are taken out directly; other values
// appear as in JSON, for example true or null.
QString valueText(const Json &value) {
  return value.is_string() ? fromJsonText(value) : QString::fromStdString(value.dump());
}

// Keeps the order of the attachments, which a full task promises for its id list.
QStringList idsOf(const QList<AttachmentView> &attachments) {
  QStringList ids;
  ids.reserve(attachments.size());
  for (const AttachmentView &attachment : attachments)
    ids.append(attachment.id);
  return ids;
}

// The record name serves only the failure text. The match is exact, so "Lead" or an empty text
// raises TypeFailure instead of falling back to the employee default of the role fields.
ProjectRoleType readRoleType(const JsonReader &reader, const char *record) {
  const QString name = reader.text("role_type");
  const auto type = projectRoleTypeFromName(name);
  if (!type)
    throw TypeFailure(QString::fromUtf8(record) + QStringLiteral(": \"role_type\" names no role: ") + name);
  return *type;
}

} // namespace

// ---- OstrelUser

QString OstrelUser::getNameOrEmail() const {
  // Trimming serves the test alone: a name of two spaces falls back to the e-mail, but " Ann " is
  // returned with its spaces.
  if (name && !name->trimmed().isEmpty())
    return *name;
  return email;
}

QString OstrelUser::toNameWithEmailString() const {
  // Tested without trimming, so unlike in getNameOrEmail a name made of spaces still counts as a
  // name. If both texts are empty, the result is empty.
  if (!name || name->isEmpty())
    return email;
  if (!email.isEmpty())
    return *name + QStringLiteral(" (") + email + QStringLiteral(")");
  return *name;
}

// An empty query matches every user, because any text contains the empty one. A user without a
// name is matched by e-mail alone.
bool OstrelUser::matches(const QString &query) const {
  return email.contains(query, Qt::CaseInsensitive) || (name && name->contains(query, Qt::CaseInsensitive));
}

// Built from toJson, so a key added there appears in the log text without a change here.
QString OstrelUser::toString() const {
  const Json object = toJson();
  QStringList pairs;
  for (const auto &[key, value] : object.items())
    pairs.append(QString::fromStdString(key) + QStringLiteral(": ") + valueText(value));
  return QStringLiteral("{") + pairs.join(QStringLiteral(", ")) + QStringLiteral("}");
}

Json OstrelUser::toJson() const {
  return Json{{"id", wireId(id)},         {"email", toJsonText(email)},
              {"name", toJsonText(name)}, {"owner_id", wireId(owner_id)},
              {"registered", registered}, {"is_admin", is_admin},
              {"is_deleted", is_deleted}};
}

// Only name and owner_id may be absent. Braced initialisers run in the order written, so if
// several keys are bad, the first of them in this order is the one that fails.
OstrelUser OstrelUser::fromJson(const Json &value) {
  const JsonReader reader(value, "OstrelUser");
  return OstrelUser{.id = reader.id("id"),
                    .email = reader.text("email"),
                    .name = reader.optionalText("name"),
                    .owner_id = reader.optionalId("owner_id"),
                    .registered = reader.boolean("registered"),
                    .is_admin = reader.boolean("is_admin"),
                    .is_deleted = reader.boolean("is_deleted")};
}

// ---- AppInfo

Json AppInfo::toJson() const {
  return Json{{"device_id", toJsonText(device_id)},
              {"bundle_id", toJsonText(bundle_id)},
              {"platform", toJsonText(platform)},
              {"app_version", toJsonText(app_version)}};
}

// ---- AttachmentView

Json AttachmentView::toJson() const {
  return Json{{"id", toJsonText(id)},
              {"download_url", urlJson(download_url)},
              {"original_file_name", toJsonText(original_file_name)}};
}

// mime and size have no keys, so an attachment written by toJson and read back loses them. As
// operator== compares both, it then differs from a replica attachment that had them set.
AttachmentView AttachmentView::fromJson(const Json &value) {
  const JsonReader reader(value, "AttachmentView");
  return AttachmentView{.id = reader.text("id"),
                        .download_url = reader.optionalUrl("download_url"),
                        .original_file_name = reader.text("original_file_name"),
                        .mime = std::nullopt,
                        .size = std::nullopt};
}

// ---- TaskData

TaskData::TaskData(QString title, QString description, std::optional<QString> performer_id,
                   std::optional<QDateTime> deadline, QStringList attachmentFileIds)
    : title(std::move(title)), description(std::move(description)), performer_id(std::move(performer_id)),
      deadline(std::move(deadline)), attachment_file_ids(std::move(attachmentFileIds)) {}

// Assigns key by key and leaves the rest of the object alone, which lets TaskView add these keys
// to an object that already holds its own.
void TaskData::writeTaskDataKeys(Json &object) const {
  object["title"] = toJsonText(title);
  object["description"] = toJsonText(description);
  object["performer_id"] = wireId(performer_id);
  object["deadline"] = serializeDateTime(deadline);
  object["attachment_file_ids"] = textListJson(attachment_file_ids);
}

Json TaskData::toJson() const {
  Json object = Json::object();
  writeTaskDataKeys(object);
  return object;
}

// A missing id list is accepted here, unlike a missing title or description, which fails the whole
// read.
TaskData TaskData::fromJson(const Json &value) {
  const JsonReader reader(value, "TaskData");
  return TaskData(reader.text("title"), reader.text("description"), reader.optionalId("performer_id"),
                  reader.optionalDateTime("deadline"), reader.optionalTextList("attachment_file_ids"));
}

// ---- TaskThumbnailView

TaskThumbnailView::TaskThumbnailView(TaskData data, QString project_id, QString status,
                                     std::optional<QString> id, std::optional<QString> idempotency_key)
    : TaskData(std::move(data)), id(std::move(id)), project_id(std::move(project_id)),
      idempotency_key(std::move(idempotency_key)), status(std::move(status)) {}

// Wider than finishedTaskStatuses(), which does not contain "solved": a solved task is terminal
// here but is not yet one for the archive.
bool TaskThumbnailView::isTerminal() const {
  return status == QLatin1String("solved") || status == QLatin1String("closed") ||
         status == QLatin1String("declined");
}

// Compares instants in milliseconds, so the time zone of the deadline has no effect. With now at
// 1000, deadlines of 999 and 1000 give true and 1001 gives false; a deadline later the same day is
// therefore false and one of last week is true.
bool TaskThumbnailView::hasDeadlineToday(const Clock &clock) const {
  return deadline && deadline->toMSecsSinceEpoch() <= clock.nowMs();
}

// ---- TaskView

TaskView::TaskView(TaskThumbnailView card, std::optional<int> project_order, OstrelUser author,
                   bool viewer_liked, int total_likes, QDateTime created_at,
                   QList<AttachmentView> attachments)
    : TaskThumbnailView(std::move(card)), project_order(project_order), author(std::move(author)),
      viewer_liked(viewer_liked), total_likes(total_likes), created_at(std::move(created_at)),
      attachments(std::move(attachments)) {
  // Runs after the initialisers, so id and title are the members of this object; the card
  // parameter has already been moved from.
  if (!id)
    throw StateError(QStringLiteral("a full task needs an id: ") + title);
  // "this->" is needed: the bare name means the constructor's parameter, whose list has been moved
  // into the member. Any ids the card brought along are overwritten.
  attachment_file_ids = idsOf(this->attachments);
}

// The other two link methods build on this one. Key "AB" and number 7 give "AB-7" here, "/AB-7"
// from getTaskLink, and that with the web address in front from getTaskFullLink. Without a number
// the none passes through both.
std::optional<QString> TaskView::getTaskKey(const QString &projectKey) const {
  if (!project_order)
    return std::nullopt;
  return projectKey + u'-' + QString::number(*project_order);
}

std::optional<QString> TaskView::getTaskLink(const QString &projectKey) const {
  const auto key = getTaskKey(projectKey);
  if (!key)
    return std::nullopt;
  return u'/' + *key;
}

std::optional<QString> TaskView::getTaskFullLink(const QString &projectKey) const {
  const auto link = getTaskLink(projectKey);
  if (!link)
    return std::nullopt;
  return publicWebAddress() + *link;
}

Json TaskView::toJson() const {
  Json object{{"id", wireId(id)},
              {"idempotency_key", toJsonText(idempotency_key)},
              {"project_id", wireId(project_id)},
              {"project_order", project_order ? Json(*project_order) : Json(nullptr)},
              {"author", author.toJson()},
              {"status", toJsonText(status)},
              {"viewer_liked", viewer_liked},
              {"total_likes", total_likes},
              {"total_comments", totalComments},
              {"created_at", serializeDateTime(created_at)},
              {"attachments", listJson(attachments)}};
  // Adds the five editable keys to the task's own. The attachment ids written here are those the
  // constructor took from attachments, so the two lists in the JSON agree.
  writeTaskDataKeys(object);
  return object;
}

TaskView TaskView::fromJson(const Json &value) {
  const JsonReader reader(value, "TaskView");
  // The id list is checked but not kept: a full task's ids are those of its attachments.
  reader.optionalTextList("attachment_file_ids");
  // No id list is passed on, so it stays empty until TaskView's constructor fills it. The task id
  // is read as a required key, although a card may lack one: a task without it fails here with a
  // TypeFailure, before the constructor could raise its StateError.
  TaskThumbnailView card(TaskData(reader.text("title"), reader.text("description"),
                                  reader.optionalId("performer_id"), reader.optionalDateTime("deadline")),
                         reader.id("project_id"), reader.text("status"), reader.id("id"),
                         reader.optionalText("idempotency_key"));
  // Set on the card before the move, because neither constructor takes this counter; the move
  // carries it into the full task.
  card.totalComments = reader.integer<int>("total_comments");
  // A missing viewer_liked reads as false, while a missing total_likes is a failure.
  return TaskView(std::move(card), reader.optionalInteger<int>("project_order"),
                  reader.record<OstrelUser>("author"), reader.optionalBoolean("viewer_liked").value_or(false),
                  reader.integer<int>("total_likes"), reader.dateTime("created_at"),
                  reader.records<AttachmentView>("attachments"));
}

// ---- Projects

QString ProjectViewData::getLink() const {
  return u'/' + key;
}

Json ProjectViewData::toJson() const {
  return Json{{"key", toJsonText(key)}, {"name", toJsonText(name)}};
}

ProjectViewData ProjectViewData::fromJson(const Json &value) {
  const JsonReader reader(value, "ProjectViewData");
  return ProjectViewData{.key = reader.text("key"), .name = reader.text("name")};
}

Json ProjectView::toJson() const {
  // Starts as an object, so a project without counters writes {} and not null. If a status occurs
  // twice in the list, the later count replaces the earlier one.
  Json counters = Json::object();
  for (const auto &[status, count] : viewer_counters)
    counters[status.toStdString()] = count;
  return Json{{"id", wireId(id)},
              {"key", toJsonText(data.key)},
              {"name", toJsonText(data.name)},
              {"viewer_counters", std::move(counters)}};
}

// lastActivityMs takes part in operator==, so a project read from JSON does not equal the same
// project from the replica when that one has it set.
ProjectView ProjectView::fromJson(const Json &value) {
  const JsonReader reader(value, "ProjectView");
  return ProjectView{.id = reader.id("id"),
                     .data = ProjectViewData::fromJson(value),
                     .viewer_counters = reader.integerMap<int>("viewer_counters"),
                     .lastActivityMs = std::nullopt};
}

// The switch has no default, so a compiler can warn about a role without a case. Getting past it
// is undefined behaviour: a new role needs its case here and its name in projectRoleTypeFromName.
QString projectRoleTypeName(ProjectRoleType type) {
  switch (type) {
  case ProjectRoleType::lead:
    return QStringLiteral("lead");
  case ProjectRoleType::employee:
    return QStringLiteral("employee");
  }
  Q_UNREACHABLE();
}

// The inverse of projectRoleTypeName, exact and with case. It returns none rather than throwing,
// and leaves the choice of failure to callers such as readRoleType.
std::optional<ProjectRoleType> projectRoleTypeFromName(const QString &name) {
  if (name == QLatin1String("lead"))
    return ProjectRoleType::lead;
  if (name == QLatin1String("employee"))
    return ProjectRoleType::employee;
  return std::nullopt;
}

Json UserRole::toJson() const {
  return Json{{"project_id", wireId(project_id)},
              {"user", user.toJson()},
              {"role_type", toJsonText(projectRoleTypeName(role_type))}};
}

UserRole UserRole::fromJson(const Json &value) {
  const JsonReader reader(value, "UserRole");
  return UserRole{.project_id = reader.id("project_id"),
                  .user = reader.record<OstrelUser>("user"),
                  .role_type = readRoleType(reader, "UserRole")};
}

// Extends the object of the view, so ProjectView must not get a "roles" key of its own: it would
// be overwritten here.
Json Project::toJson() const {
  Json object = view.toJson();
  object["roles"] = listJson(roles);
  return object;
}

Project Project::fromJson(const Json &value) {
  const JsonReader reader(value, "Project");
  return Project{.view = ProjectView::fromJson(value), .roles = reader.records<UserRole>("roles")};
}

Json ParticipantEdit::toJson() const {
  return Json{{"email", toJsonText(email)}, {"role_type", toJsonText(projectRoleTypeName(role_type))}};
}

// Both participant lists are written even when empty, then as []. The deleted members are bare
// ids, while the edited ones are objects with an e-mail and a role.
Json ProjectData::toJson() const {
  Json deleted = Json::array();
  for (const QString &id : deleted_participants)
    deleted.push_back(wireId(id));
  return Json{{"key", toJsonText(data.key)},
              {"name", toJsonText(data.name)},
              {"edited_participants", listJson(edited_participants)},
              {"deleted_participants", std::move(deleted)}};
}

// ---- Comments, uploads, bots

Json CommentView::toJson() const {
  return Json{{"id", wireId(id)},
              {"task_id", wireId(task_id)},
              {"author", author.toJson()},
              {"message", toJsonText(message)},
              {"commented_at", serializeDateTime(commented_at)},
              {"viewer_can_edit", viewer_can_edit}};
}

CommentView CommentView::fromJson(const Json &value) {
  const JsonReader reader(value, "CommentView");
  return CommentView{.id = reader.id("id"),
                     .task_id = reader.id("task_id"),
                     .author = reader.record<OstrelUser>("author"),
                     .message = reader.text("message"),
                     .commented_at = reader.dateTime("commented_at"),
                     .viewer_can_edit = reader.boolean("viewer_can_edit"),
                     .attachments = {}};
}

// upload_url is not optional, so urlJson's null branch is never taken here; reading it back
// requires the key too.
Json UploadFilePlace::toJson() const {
  return Json{{"id", toJsonText(id)}, {"upload_url", urlJson(upload_url)}};
}

UploadFilePlace UploadFilePlace::fromJson(const Json &value) {
  const JsonReader reader(value, "UploadFilePlace");
  return UploadFilePlace{.id = reader.text("id"), .upload_url = reader.url("upload_url")};
}

// Starts from the user's object, so "host" and "rules" must stay free of OstrelUser's own keys.
Json AgentView::toJson() const {
  Json object = user.toJson();
  object["host"] = toJsonText(host);
  object["rules"] = toJsonText(rules);
  return object;
}

AgentView AgentView::fromJson(const Json &value) {
  const JsonReader reader(value, "AgentView");
  return AgentView{.user = OstrelUser::fromJson(value),
                   .host = reader.optionalText("host"),
                   .rules = reader.optionalText("rules")};
}

// The project key and the number go out as two keys, not joined as getTaskKey does;
// AgentAssignmentItem does the same.
Json AgentInboxItem::toJson() const {
  return Json{{"id", wireId(id)},
              {"task_id", wireId(task_id)},
              {"project_key", toJsonText(project_key)},
              {"project_order", project_order},
              {"task_title", toJsonText(task_title)},
              {"message", toJsonText(message)},
              {"commented_at", serializeDateTime(commented_at)}};
}

Json AgentAssignmentItem::toJson() const {
  return Json{{"task_id", wireId(task_id)},
              {"project_key", toJsonText(project_key)},
              {"project_order", project_order},
              {"task_title", toJsonText(task_title)}};
}

} // namespace ostrel
