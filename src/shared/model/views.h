#pragma once

#include "platform/clock.h"
#include "shared/utils/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace ostrel {

// The records in which the workspace is shown, whether read from the service's JSON or built
// from the replica. They are values: built whole, never changed afterwards by their users (a
// board replaces a card by a new one). fromJson fails whole with a TypeFailure on a missing or
// mistyped required key; toJson writes every key, none as null, in a fixed order.

// A user or bot account.
struct OstrelUser {
  QString id;
  QString email;
  std::optional<QString> name;
  std::optional<QString> owner_id; // the account that owns a bot
  bool registered = false;
  bool is_admin = false;
  bool is_deleted = false;

  // The name as stored when it is not blank, else the e-mail.
  QString getNameOrEmail() const;
  // "name (e-mail)", or the one of the two that is not empty.
  QString toNameWithEmailString() const;
  // The query is part of the e-mail or the name, ignoring case.
  bool matches(const QString &query) const;
  // For log lines: "{id: 42, email: a@b.c, name: null, …}".
  QString toString() const;

  Json toJson() const;
  static OstrelUser fromJson(const Json &value);
  bool operator==(const OstrelUser &) const = default;
};

// What this client tells the service about itself at sign-in; written only.
struct AppInfo {
  QString device_id;
  QString bundle_id;
  QString platform;
  QString app_version;

  Json toJson() const;
};

// A file attached to a task or a comment. mime and size come only from the replica; the
// service gives a download URL instead.
struct AttachmentView {
  QString id;
  std::optional<QUrl> download_url;
  QString original_file_name;
  std::optional<QString> mime;
  std::optional<qint64> size;

  Json toJson() const;
  // "id" must be text here: a number is a failure.
  static AttachmentView fromJson(const Json &value);
  bool operator==(const AttachmentView &) const = default;
};

// The editable part of a task, and the core of the bodies that create and edit one.
class TaskData {
public:
  TaskData(QString title, QString description, std::optional<QString> performer_id,
           std::optional<QDateTime> deadline = std::nullopt, QStringList attachmentFileIds = {});
  TaskData(const TaskData &) = default;
  TaskData(TaskData &&) = default;
  TaskData &operator=(const TaskData &) = default;
  TaskData &operator=(TaskData &&) = default;
  virtual ~TaskData() = default;

  QString title;
  QString description; // Markdown
  std::optional<QString> performer_id;
  std::optional<QDateTime> deadline;
  QStringList attachment_file_ids;

  // The five keys of the editable part; a full task adds its own.
  virtual Json toJson() const;
  static TaskData fromJson(const Json &value);

protected:
  void writeTaskDataKeys(Json &object) const;
};

// A card of a board: a plain card has no JSON of its own beyond its TaskData keys. The id is
// none on a card that the board added before its task was confirmed.
class TaskThumbnailView : public TaskData {
public:
  TaskThumbnailView(TaskData data, QString project_id, QString status,
                    std::optional<QString> id = std::nullopt,
                    std::optional<QString> idempotency_key = std::nullopt);

  std::optional<QString> id;
  QString project_id;
  std::optional<QString> idempotency_key; // identifies a card the board created itself
  QString status;
  int unreadComments = 0;
  int totalComments = 0;
  bool neverOpened = false;
  bool unreadMention = false;

  // "solved", "closed" or "declined".
  bool isTerminal() const;
  // A deadline is set and is not later than now.
  bool hasDeadlineToday(const Clock &clock = Clock::system()) const;

  // Cards from the service are always read as full tasks.
  static TaskThumbnailView fromJson(const Json &value) = delete;
};

// A full task. Its attachment file ids are always the ids of its attachments, in order.
class TaskView : public TaskThumbnailView {
public:
  // The card must carry an id (else StateError); its attachment file ids are replaced by
  // those of attachments.
  TaskView(TaskThumbnailView card, std::optional<int> project_order, OstrelUser author, bool viewer_liked,
           int total_likes, QDateTime created_at, QList<AttachmentView> attachments);

  std::optional<int> project_order; // the task number; none until the service assigns it
  OstrelUser author;
  bool viewer_liked = false;
  int total_likes = 0;
  QDateTime created_at;
  QList<AttachmentView> attachments;

  // projectKey + "-" + number, or none without a number.
  std::optional<QString> getTaskKey(const QString &projectKey) const;
  // "/" + the task key.
  std::optional<QString> getTaskLink(const QString &projectKey) const;
  // The service's public web address + the task link.
  std::optional<QString> getTaskFullLink(const QString &projectKey) const;

  // unreadComments, neverOpened and unreadMention are neither written nor read (read as 0
  // and false).
  Json toJson() const override;
  static TaskView fromJson(const Json &value);
};

struct ProjectViewData {
  QString key;
  QString name;

  // "/" + the key.
  QString getLink() const;

  Json toJson() const;
  static ProjectViewData fromJson(const Json &value);
  bool operator==(const ProjectViewData &) const = default;
};

// Task status → number of the project's tasks in it, in the order the source gave.
using ViewerCounters = QList<std::pair<QString, int>>;

// A project as listed for the viewer. Its key and name sit at the top level of its JSON.
struct ProjectView {
  QString id;
  ProjectViewData data;
  ViewerCounters viewer_counters;
  std::optional<qint64> lastActivityMs; // only from the replica; never in JSON

  Json toJson() const;
  static ProjectView fromJson(const Json &value);
  bool operator==(const ProjectView &) const = default;
};

enum class ProjectRoleType { lead, employee };

// "lead" or "employee".
QString projectRoleTypeName(ProjectRoleType type);
// None for any other text.
std::optional<ProjectRoleType> projectRoleTypeFromName(const QString &name);

// One user's role in one project.
struct UserRole {
  QString project_id;
  OstrelUser user;
  ProjectRoleType role_type = ProjectRoleType::employee;

  Json toJson() const;
  static UserRole fromJson(const Json &value);
  bool operator==(const UserRole &) const = default;
};

// A project with its roles; the roles sit beside the project's keys in one object.
struct Project {
  ProjectView view;
  QList<UserRole> roles;

  Json toJson() const;
  static Project fromJson(const Json &value);
};

// A row of a board's working pane; a single project's board adds one without a user for the
// cards that have no performer.
struct ProjectPerformer {
  QString project_id;
  std::optional<OstrelUser> user;
  bool operator==(const ProjectPerformer &) const = default;
};

// One participant to add or change; written only.
struct ParticipantEdit {
  QString email;
  ProjectRoleType role_type = ProjectRoleType::employee;

  Json toJson() const;
};

// The body of project creation and editing; written only.
struct ProjectData {
  ProjectViewData data;
  QList<ParticipantEdit> edited_participants;
  QStringList deleted_participants; // member ids

  Json toJson() const;
};

struct CommentView {
  QString id;
  QString task_id;
  OstrelUser author;
  QString message; // Markdown
  QDateTime commented_at;
  bool viewer_can_edit = false;
  QList<AttachmentView> attachments; // only from the replica; never in JSON

  Json toJson() const;
  static CommentView fromJson(const Json &value);
};

// Where to upload one file.
struct UploadFilePlace {
  QString id;
  QUrl upload_url;

  Json toJson() const;
  // "id" must be text here: a number is a failure.
  static UploadFilePlace fromJson(const Json &value);
};

// A bot account: its user keys and, in the same object, "host" and "rules".
struct AgentView {
  OstrelUser user;
  std::optional<QString> host; // id of the device the bot runs on
  std::optional<QString> rules;

  Json toJson() const;
  static AgentView fromJson(const Json &value);
};

// One message a bot has to answer; built from the replica, written only.
struct AgentInboxItem {
  QString id; // the version behind the item: "hlc:" + ms + ":" + counter + ":" + device id
  QString task_id;
  QString project_key;
  int project_order = 0;
  QString task_title;
  QString message;
  QDateTime commented_at;
  QList<AttachmentView> attachments; // not written
  QString deviceId;                  // not written: the device the message was made on

  Json toJson() const;
};

// A task newly assigned to a bot; written only.
struct AgentAssignmentItem {
  QString task_id;
  QString project_key;
  int project_order = 0;
  QString task_title;

  Json toJson() const;
};

} // namespace ostrel
