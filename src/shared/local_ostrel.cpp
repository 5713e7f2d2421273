#include "shared/local_ostrel.h"

#include "shared/replica/meta_keys.h"
#include "shared/replica/ulid.h"
#include "shared/utils/errors.h"

namespace ostrel {

LocalOstrel::LocalOstrel(Replica &replica, QString actorId, QString agentEmailDomain)
    : m_replica(replica), m_actorId(std::move(actorId)), m_agentEmailDomain(std::move(agentEmailDomain)) {}

void LocalOstrel::append(VersionedRow &row, const char *opType, const std::optional<HlcVersion> &base,
                         const std::function<void(qint64 stampMs)> &atStamp,
                         const std::vector<std::pair<QString, QString>> &meta) {
  const QString type = QLatin1String(opType);
  // The stored row may carry a stamp this clock has not seen (written by another instance's
  // clock or pulled before a restart): observing it makes the new stamp strictly greater.
  if (const std::optional<HlcVersion> stored =
          m_replica.storedVersion(OpFromRow::toOp(row, type, m_actorId, QString())))
    m_replica.clock().observe(stored->stamp());
  row.setVersion(m_replica.clock().tick(), m_replica.deviceId());
  if (atStamp)
    atStamp(row.hlcMs);
  const Op op = OpFromRow::toOp(row, type, m_actorId, newUlid(), base);
  if (!m_replica.appendOp(op, meta)) {
    // The op is already in the op log and will still be pushed; only its row lost here, so the
    // caller must not report the change as made.
    throw StateError(
        QStringLiteral("The local operation %1 did not win over the stored row").arg(op.toString()));
  }
}

QString LocalOstrel::ownerId() const {
  const std::optional<QString> owner = m_replica.getMeta(MetaKey::ownerMemberId);
  if (!owner)
    throw StateError(
        QStringLiteral("The replica %1 has no \"%2\"").arg(m_replica.path(), MetaKey::ownerMemberId));
  return *owner;
}

MemberRow LocalOstrel::memberOf(const QString &id) const {
  std::optional<MemberRow> member = m_replica.member(id);
  if (!member)
    throw NotFoundException(QStringLiteral("Участник ") + id);
  return std::move(*member);
}

TaskRow LocalOstrel::taskOf(const QString &id) const {
  std::optional<TaskRow> task = m_replica.task(id);
  if (!task)
    throw NotFoundException(QStringLiteral("Задача ") + id);
  return std::move(*task);
}

CommentRow LocalOstrel::commentOf(const QString &id) const {
  std::optional<CommentRow> comment = m_replica.comment(id);
  if (!comment)
    throw NotFoundException(QStringLiteral("Комментарий ") + id);
  return std::move(*comment);
}

QStringList LocalOstrel::accountMemberIds() const {
  QStringList memberIds{m_actorId};
  for (const MemberRow &bot : ownedBots())
    memberIds.append(bot.id);
  return memberIds;
}

std::vector<ProjectRow> LocalOstrel::accountProjects() const {
  return m_replica.projectsOfMembers(accountMemberIds());
}

std::vector<ProjectRow> LocalOstrel::accountProjectsByKey(const QString &key) const {
  return m_replica.projectsOfMembersByKey(accountMemberIds(), key);
}

} // namespace ostrel
