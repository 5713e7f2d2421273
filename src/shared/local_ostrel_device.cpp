/*
 * Writes device rows, read markers and attachment rows, counts what the actor has not read, and
 * settles who owns the replica. The counters all rest on unreadOfProjects or on the replica's
 * unread state by task, and both need the unread epoch, so even a count may append it first. The
 * markers consult that state before writing, so reading a task again adds no operation. The two
 * owner functions stand outside the class because its instances need an owner to exist already.
 */
#include "shared/local_ostrel.h"

#include "shared/model/task_status.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/ulid.h"
#include "shared/utils/errors.h"

namespace ostrel {

namespace {

// Peers rely on this value whatever the host system is.
const QString devicePlatform = QStringLiteral("windows");
const QString ownerKind = QStringLiteral("human");
const QString ownerName = QStringLiteral("Я");

// Without an e-mail only the id is listed, so an "owner_email" already stored stays as it is.
std::vector<std::pair<QString, QString>> ownerMeta(const QString &ownerId,
                                                   const std::optional<QString> &email) {
  std::vector<std::pair<QString, QString>> meta{{MetaKey::ownerMemberId, ownerId}};
  if (email)
    meta.emplace_back(MetaKey::ownerEmail, *email);
  return meta;
}

// For an owner whose member row is already in the replica: only the meta is written, no operation.
void rememberOwner(Replica &replica, const QString &ownerId, const std::optional<QString> &email) {
  for (const auto &[key, value] : ownerMeta(ownerId, email))
    replica.setMeta(key, value);
}

} // namespace

std::vector<DeviceRow> LocalOstrel::devices() const {
  return m_replica.deviceRows();
}

// Builds the row from nothing and appends it on each call, even when no figure changed. Without a
// battery reading the field keeps the row's default.
void LocalOstrel::setDevice(std::optional<int> battery, bool caffeine, const QString &name) {
  DeviceRow device;
  device.id = m_replica.deviceId();
  device.platform = devicePlatform;
  device.name = name;
  device.caffeine = caffeine;
  if (battery)
    device.battery = *battery;
  append(device, OpType::setDevice, std::nullopt);
}

void LocalOstrel::sendDeviceCmd(const QString &targetDeviceId, const QString &kind, const QString &payload) {
  DeviceCmdRow command;
  // A fresh id for each call, so sending the same command twice makes two commands, not one
  // rewritten row.
  command.id = newUlid();
  command.targetDeviceId = targetDeviceId;
  command.kind = kind;
  command.payload = payload;
  append(command, OpType::deviceCmd, std::nullopt);
}

void LocalOstrel::markTaskRead(const QString &projectId, const QString &taskId) {
  const QHash<QString, TaskUnread> unread = m_replica.unreadByTask(projectId, m_actorId, unreadEpoch());
  const auto found = unread.constFind(taskId);
  // A task missing from the hash has nothing unread. One listed only for its unread comments is
  // left to markTaskCommentsRead.
  if (found == unread.cend() || !found->neverOpened)
    return;
  TaskReadRow marker;
  marker.taskId = taskId;
  append(marker, OpType::markTaskRead, std::nullopt);
}

void LocalOstrel::markTaskCommentsRead(const QString &projectId, const QString &taskId) {
  if (unreadCommentsOf(projectId, taskId) == 0)
    return;
  TaskReadRow marker;
  // The same row and operation type as in markTaskRead; only the id derived from the task's tells
  // that the marker is for the comments.
  marker.taskId = commentsReadId(taskId);
  append(marker, OpType::markTaskRead, std::nullopt);
}

// Adds up unread tasks only. Two projects with 3 and 2 unread tasks, and 4 unread in the archive,
// give 5.
int LocalOstrel::unreadTotal() {
  int total = 0;
  for (const ProjectUnread &figures : unreadOfAccountProjects())
    total += figures.tasks;
  return total;
}

QHash<QString, ProjectUnread> LocalOstrel::unreadOfAccountProjects() {
  QStringList projectIds;
  for (const ProjectRow &project : accountProjects())
    projectIds.append(project.id);
  return unreadOfProjects(projectIds);
}

// Each of these three counts makes its own read for one project; unreadOfProjects gives all three
// figures at once. A project missing from the result reads as a default ProjectUnread.
int LocalOstrel::unreadTaskCount(const QString &projectId) {
  return unreadOfProjects({projectId}).value(projectId).tasks;
}

int LocalOstrel::unreadArchiveCount(const QString &projectId) {
  return unreadOfProjects({projectId}).value(projectId).archived;
}

int LocalOstrel::unreadMentionCount(const QString &projectId) {
  return unreadOfProjects({projectId}).value(projectId).mentions;
}

QHash<QString, ProjectUnread> LocalOstrel::unreadOfProjects(const QStringList &projectIds) {
  return m_replica.projectUnread(unreadBasis(), projectIds);
}

bool LocalOstrel::hasUnreadMention(const QString &projectId, const QString &taskId) {
  return unreadMentionTasks(projectId).contains(taskId);
}

int LocalOstrel::unreadCommentsOf(const QString &projectId, const QString &taskId) {
  const QHash<QString, TaskUnread> unread = m_replica.unreadByTask(projectId, m_actorId, unreadEpoch());
  const auto found = unread.constFind(taskId);
  // No entry means no unread comments, and markTaskCommentsRead relies on that 0 to write nothing.
  return found == unread.cend() ? 0 : found->unreadComments;
}

// Records the attachment's row alone; the file's bytes do not pass through here. The caller
// chooses the id, and no earlier row is looked up, hence no base version.
void LocalOstrel::attachUploaded(const QString &attachmentId, const QString &taskId,
                                 const std::optional<QString> &commentId, const QString &name,
                                 const std::optional<QString> &mime, qint64 size,
                                 const std::optional<QString> &sha256) {
  AttachmentRow attachment;
  attachment.id = attachmentId;
  attachment.taskId = taskId;
  attachment.commentId = commentId;
  attachment.name = name;
  attachment.mime = mime;
  attachment.size = size;
  attachment.sha256 = sha256;
  append(attachment, OpType::upsertAttachment, std::nullopt);
}

void LocalOstrel::deleteAttachment(const QString &attachmentId) {
  std::optional<AttachmentRow> attachment = m_replica.attachment(attachmentId);
  // An unknown or already deleted attachment is left alone, so a second call appends nothing.
  if (!attachment || attachment->deleted)
    return;
  const HlcVersion base = attachment->version();
  // The row stays, marked as deleted, and goes to the log like any other change.
  attachment->deleted = true;
  append(*attachment, OpType::deleteAttachment, base);
}

// Tries the cheapest source first and makes a new member only when neither the meta nor the pulled
// rows name an owner, since that would add a second owner beside the pulled one. Once the meta is
// known, `email` is ignored.
QCoro::Task<QString> ensureOwnerFromJournal(Replica &replica, std::optional<QString> email) {
  if (const std::optional<QString> known = replica.getMeta(MetaKey::ownerMemberId))
    co_return *known;
  if (const std::optional<QString> pulled = replica.ownerMemberFromJournal()) {
    // Stored so that the next call ends at the meta check above.
    rememberOwner(replica, *pulled, email);
    co_return *pulled;
  }
  QString owner = co_await ensureOwner(replica, std::move(email));
  co_return owner;
}

QCoro::Task<QString> ensureOwner(Replica &replica, std::optional<QString> email) {
  // Checked again because this function is also called by itself; an owner already known is
  // returned, not made twice.
  if (const std::optional<QString> known = replica.getMeta(MetaKey::ownerMemberId))
    co_return *known;
  MemberRow owner;
  owner.id = newUlid();
  owner.kind = ownerKind;
  owner.name = ownerName;
  owner.isOwner = true;
  // Stamped by hand, as LocalOstrel::append is not available yet, and before toOp, which builds
  // the operation from the row.
  owner.setVersion(replica.clock().tick(), replica.deviceId());
  // The new member is its own actor: no instance of the data API exists before the owner does.
  const Op op = OpFromRow::toOp(owner, QLatin1String(OpType::setMember), owner.id, newUlid());
  // A false result means the op is logged already and will still be pushed, but its row did not
  // win here: the owner is not reported as made. The owner's meta goes in the same transaction.
  if (!replica.appendOp(op, ownerMeta(owner.id, email)))
    throw StateError(
        QStringLiteral("The new owner member %1 was not written: %2").arg(owner.id, op.toString()));
  co_return owner.id;
}

} // namespace ostrel
