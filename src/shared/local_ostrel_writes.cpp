/*
 * Carries out the changes: each method builds a new row or loads a stored one, sets its fields and
 * hands it to append with an operation type. A changed row normally passes the version it was
 * loaded with as the base, read before append can replace it; a new row passes none. Creation and
 * edit times come from the callback of append. Deletions are ordinary rows with the deleted flag
 * set, so the row stays in the replica. Keys, statuses and ownership are checked before the row
 * concerned is appended.
 */
#include "shared/local_ostrel.h"

#include "shared/model/task_status.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/ulid.h"
#include "shared/utils/json.h"
#include "shared/utils/task_key.h"

#include <algorithm>

namespace ostrel {

namespace {

const QString agentKind = QStringLiteral("agent");
const QString openStatus = QStringLiteral("open");
const QString solvedStatus = QStringLiteral("solved");
const QString closedStatus = QStringLiteral("closed");
const QString agentEmailPrefix = QStringLiteral("agent-");
// The shortest id suffix tried in a bot's address.
constexpr qsizetype agentEmailSuffixLength = 10;

void validateProjectKey(const QString &key) {
  if (!isValidProjectKey(key))
    throw BadRequestException(QStringLiteral("Ключ проекта «%1» не подходит: нужно от 2 до 15 символов, "
                                             "каждый из которых — заглавная латинская буква A–Z или цифра")
                                  .arg(key));
}

void validateStatus(const QString &status) {
  if (isTaskStatus(status))
    return;
  QStringList known;
  // The names are string views, which need not end in a null character, so the length is passed
  // along explicitly.
  for (const std::string_view name : kTaskStatuses)
    known.append(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  throw BadRequestException(QStringLiteral("Неизвестный статус задачи «%1»; допустимы: %2")
                                .arg(status, known.join(QStringLiteral(", "))));
}

// Any project of the replica counts, also one outside the account's projects.
void ensureKeyFree(const Replica &replica, const QString &key, const QString &exceptProjectId) {
  // An edit passes its own project id, so a project doesn't clash with itself.
  for (const ProjectRow &project : replica.projectsByKey(key)) {
    if (project.id != exceptProjectId)
      throw BadRequestException(QStringLiteral("Проект с ключом ") + key + QStringLiteral(" уже есть"));
  }
}

std::optional<qint64> deadlineMs(const std::optional<QDateTime> &deadline) {
  if (!deadline)
    return std::nullopt;
  // Milliseconds since the epoch are counted in UTC, so the zone of the QDateTime doesn't change
  // the stored moment: 01:00 on 1 January 1970 at UTC+1 gives 0.
  return deadline->toMSecsSinceEpoch();
}

QString attachmentsText(const QStringList &fileIds) {
  // Starting from an explicit array makes an empty list come out as [] and not as null; the ids a
  // and b give ["a","b"].
  Json ids = Json::array();
  for (const QString &id : fileIds)
    ids.push_back(toJsonText(id));
  return QString::fromStdString(ids.dump());
}

// Replaces these fields wholesale: an unset performer or deadline clears the stored one, and the
// given file ids replace the old list. Status, author, project and creation time are not touched,
// which lets creation and editing share it.
void takeTaskData(TaskRow &row, const TaskData &data) {
  row.performerId = data.performer_id;
  row.deadline = deadlineMs(data.deadline);
  row.title = data.title;
  row.description = data.description;
  row.attachments = attachmentsText(data.attachment_file_ids);
}

// An edit or a tombstone keeps the comment's creation version; an empty one stands for the
// current version, which is about to be replaced.
void fixCreationVersion(CommentRow &row) {
  // Has to run before append gives the row a new version. A never edited comment of version time
  // 1000, edited at 5000, then keeps 1000 as its creation time while its own version moves on.
  row.createdHlcMs = row.effectiveCreatedHlcMs();
  row.createdHlcCounter = row.effectiveCreatedHlcCounter();
  row.createdDeviceId = row.effectiveCreatedDeviceId();
}

} // namespace

// Picks the shortest free address made from the end of the member's id. The end is used because a
// ULID begins with its time, which bots created close together largely share, while its last 16
// characters are random.
QString LocalOstrel::agentEmail(const QString &memberId, const std::vector<MemberRow> &members,
                                const QString &domain) {
  const QString id = memberId.toLower();
  const auto taken = [&](const QString &email) {
    return std::ranges::any_of(members, [&](const MemberRow &member) {
      // The address of a deleted member counts as free, and the member's own row is skipped, so
      // asking again for the same id doesn't collide with itself.
      return !member.deleted && member.id != memberId && member.email == email;
    });
  };
  // A ULID has 26 characters, so suffixes of 10 to 25 are tried in turn. The full id is the last
  // resort after the loop and is not tested.
  for (qsizetype length = agentEmailSuffixLength; length < id.size(); ++length) {
    const QString candidate = agentEmailPrefix + id.right(length) + QLatin1Char('@') + domain;
    if (!taken(candidate))
      return candidate;
  }
  return agentEmailPrefix + id + QLatin1Char('@') + domain;
}

QCoro::Task<QString> LocalOstrel::createProject(ProjectData project) {
  validateProjectKey(project.data.key);
  ensureKeyFree(m_replica, project.data.key, QString());
  ProjectRow row;
  row.id = newUlid();
  row.key = project.data.key;
  row.name = project.data.name;
  // The time is set inside append, so createdAt comes from the moment that append supplies and not
  // from a separate clock reading here.
  append(row, OpType::upsertProject, std::nullopt, [&](qint64 ms) { row.createdAt = ms; });
  // The lead is the account's owner even when a bot creates the project. This goes before the
  // participants, so an entry for the owner in the given data can still change the role.
  setProjectMember(row.id, ownerId(), ProjectRoleType::lead);
  applyParticipants(row.id, project);
  co_return row.id;
}

QCoro::Task<> LocalOstrel::editProject(QString projectId, ProjectData project) {
  std::optional<ProjectRow> row = m_replica.project(projectId);
  if (!row)
    throw NotFoundException(QStringLiteral("Проект ") + projectId);
  // The checks run only for a changed key, so a project can be renamed without its present key
  // being tested again.
  if (project.data.key != row->key) {
    validateProjectKey(project.data.key);
    ensureKeyFree(m_replica, project.data.key, projectId);
  }
  const HlcVersion base = row->version();
  row->key = project.data.key;
  row->name = project.data.name;
  // An edit writes a live row whatever the flag was when it was loaded.
  row->deleted = false;
  append(*row, OpType::upsertProject, base);
  applyParticipants(projectId, project);
  co_return;
}

void LocalOstrel::applyParticipants(const QString &projectId, const ProjectData &project) {
  for (const ParticipantEdit &edit : project.edited_participants) {
    const QString email = edit.email.trimmed();
    const std::vector<MemberRow> members = m_replica.members();
    // By the e-mail the member's view shows: the owner's row may hold none, and the account's
    // is the owner's then.
    const auto found = std::ranges::find_if(
        members, [&](const MemberRow &member) { return !member.deleted && userOf(member).email == email; });
    if (found == members.end())
      throw NotFoundException(QStringLiteral("Участник ") + email);
    // Serves both for adding someone and for changing the role of a present member.
    setProjectMember(projectId, found->id, edit.role_type);
  }
  // Removals come after the edits, so a member named in both lists ends up removed.
  for (const QString &memberId : project.deleted_participants)
    removeProjectMember(projectId, memberId);
}

void LocalOstrel::setProjectMember(const QString &projectId, const QString &memberId, ProjectRoleType role) {
  std::optional<ProjectMemberRow> stored = m_replica.projectMember(projectId, memberId);
  std::optional<HlcVersion> base;
  ProjectMemberRow row;
  // The stored row may be one marked as removed. Building on it and its version revives that
  // membership instead of starting an unrelated one, and keeps the fields not set below.
  if (stored) {
    base = stored->version();
    row = *stored;
  }
  row.projectId = projectId;
  row.memberId = memberId;
  row.role = projectRoleTypeName(role);
  row.deleted = false;
  append(row, OpType::setProjectMember, base);
}

void LocalOstrel::removeProjectMember(const QString &projectId, const QString &memberId) {
  std::optional<ProjectMemberRow> row = m_replica.projectMember(projectId, memberId);
  // Removing someone who is absent or already removed appends nothing, so repeating the call adds
  // no operation.
  if (!row || row->deleted)
    return;
  const HlcVersion base = row->version();
  row->deleted = true;
  append(*row, OpType::setProjectMember, base);
}

QCoro::Task<QString> LocalOstrel::newTask(QString projectId, QString idempotencyKey, TaskData task) {
  const QString metaKey = MetaKey::idempotencyPrefix + idempotencyKey;
  // A repeated key returns the id of the first task at once: the data sent with the retry is
  // ignored, even if it differs.
  if (const std::optional<QString> known = m_replica.getMeta(metaKey))
    co_return *known;
  TaskRow row;
  row.id = newUlid();
  row.projectId = projectId;
  row.status = openStatus;
  row.authorId = m_actorId;
  takeTaskData(row, task);
  // The key is kept with the task: a crash between the two would let a retry make a second one.
  append(row, OpType::upsertTask, std::nullopt, [&](qint64 ms) { row.createdAt = ms; }, {{metaKey, row.id}});
  co_return row.id;
}

QCoro::Task<QString> LocalOstrel::editTask(QString taskId, TaskData task) {
  // Starting from the stored row preserves what TaskData doesn't carry, such as the status and the
  // author.
  TaskRow row = taskOf(taskId);
  const HlcVersion base = row.version();
  takeTaskData(row, task);
  append(row, OpType::upsertTask, base);
  co_return taskId;
}

QCoro::Task<QString> LocalOstrel::updateStatus(QString taskId, QString newStatus,
                                               std::optional<QString> newPerformerId) {
  validateStatus(newStatus);
  TaskRow row = taskOf(taskId);
  const HlcVersion base = row.version();
  row.status = newStatus;
  // The performer is always replaced, so nullopt unassigns the task. A caller that means to change
  // only the status must pass the current performer along.
  row.performerId = newPerformerId;
  append(row, OpType::upsertTask, base);
  co_return taskId;
}

QCoro::Task<> LocalOstrel::moveSolvedToClosed(QString projectId) {
  // Each solved task becomes its own operation through updateStatus, which loads the row again, so
  // the listed copy supplies only the id and the performer.
  for (const TaskRow &task : m_replica.tasks(projectId, {.all = true})) {
    if (task.status == solvedStatus)
      co_await updateStatus(task.id, closedStatus, task.performerId);
  }
}

QCoro::Task<QString> LocalOstrel::comment(QString taskId, QString message) {
  CommentRow row;
  row.id = newUlid();
  row.taskId = taskId;
  row.authorId = m_actorId;
  row.message = message;
  // The creation version is left empty here; until the first edit or deletion the row's own
  // version stands for it.
  append(row, OpType::upsertComment, std::nullopt, [&](qint64 ms) { row.createdAt = ms; });
  co_return row.id;
}

CommentRow LocalOstrel::ownCommentOf(const QString &commentId) const {
  CommentRow row = commentOf(commentId);
  // The screens offer these actions only on one's own comments; a bot steered by task text must
  // not rewrite anyone else's either.
  if (row.authorId != m_actorId)
    throw ForbiddenException(QStringLiteral("Комментарий ") + commentId +
                             QStringLiteral(" может изменить или удалить только его автор"));
  return row;
}

QCoro::Task<> LocalOstrel::editComment(QString commentId, QString message) {
  CommentRow row = ownCommentOf(commentId);
  const HlcVersion base = row.version();
  fixCreationVersion(row);
  row.message = message;
  row.deleted = false;
  // Only editedAt is set, so createdAt keeps the time at which the comment was first written.
  append(row, OpType::upsertComment, base, [&](qint64 ms) { row.editedAt = ms; });
  co_return;
}

QCoro::Task<> LocalOstrel::deleteComment(QString commentId) {
  CommentRow row = ownCommentOf(commentId);
  const HlcVersion base = row.version();
  fixCreationVersion(row);
  // The message text stays in the row; the flag alone marks the comment as deleted.
  row.deleted = true;
  append(row, OpType::deleteComment, base);
  co_return;
}

QCoro::Task<> LocalOstrel::setTaskLike(TaskLike like) {
  TaskLikeRow row;
  row.taskId = like.task_id;
  row.memberId = m_actorId;
  // Taking a like back is stored as a row with liked set to false, not as a deletion. The row is
  // built from the task, the actor and the new state, without loading an earlier one.
  row.liked = like.status;
  append(row, OpType::setLike, std::nullopt);
  co_return;
}

QCoro::Task<CreatedAgent> LocalOstrel::createAgent(QString name) {
  MemberRow row;
  row.id = newUlid();
  row.kind = agentKind;
  row.name = name;
  // The address is derived from the id, so the id must be set first.
  row.email = agentEmail(row.id, m_replica.members(), m_agentEmailDomain);
  row.owner = m_actorId;
  append(row, OpType::setMember, std::nullopt);
  // The member is read back through memberOf, so the returned view is built from the stored row.
  co_return CreatedAgent{userOf(memberOf(row.id)), QString()};
}

MemberRow LocalOstrel::ownBotOf(const QString &memberId) const {
  MemberRow row = memberOf(memberId);
  // Only the bots that the actor's bot lists show may be changed; an empty owner is none.
  const bool ownedByOther = row.owner && !row.owner->isEmpty() && *row.owner != m_actorId;
  // The kind is tested as well as the owner, so a person can't be renamed or deleted through the
  // bot methods.
  if (row.kind != agentKind || ownedByOther)
    throw ForbiddenException(QStringLiteral("Участник ") + memberId + QStringLiteral(" — не ваш бот"));
  return row;
}

QCoro::Task<> LocalOstrel::renameAgent(QString agentId, QString name) {
  MemberRow row = ownBotOf(agentId);
  const HlcVersion base = row.version();
  // The address stays as it was, since it comes from the id and not from the name.
  row.name = name;
  append(row, OpType::setMember, base);
  co_return;
}

QCoro::Task<> LocalOstrel::deleteAgent(QString agentId) {
  MemberRow row = ownBotOf(agentId);
  const HlcVersion base = row.version();
  // From then on the bot lists skip this member and agentEmail treats its address as free, while
  // the author ids in its tasks and comments stay unchanged.
  row.deleted = true;
  append(row, OpType::setMember, base);
  co_return;
}

} // namespace ostrel
