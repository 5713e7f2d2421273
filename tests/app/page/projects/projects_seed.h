/*
 * Fills an account with rows for tests by building each row, stamping it and handing it to the
 * replica as a remote operation. The helpers that write rows end in op(), which versions the row
 * from one shared millisecond counter and wraps it with a fresh ULID. That counter links the
 * calls: rows made later through the same object carry later versions, so the order of calls is
 * the order of the history.
 */
#pragma once

// Rows of the account that another device made, applied to a replica as pulled: the owner,
// another member, projects with memberships, tasks and comments, stamped one after another.

#include "shared/model/rows.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/replica/ulid.h"

#include <gtest/gtest.h>

namespace ostrel::test {

inline const QString kSeedOwnerId = QStringLiteral("M-owner");
inline const QString kSeedAnnId = QStringLiteral("M-ann");

class ProjectsSeed {
public:
  // Stamps start at `startMs` and move 1 ms per row.
  ProjectsSeed(Replica &replica, qint64 startMs) : m_replica(replica), m_ms(startMs) {}

  void members(const QString &ownerEmail) {
    MemberRow owner;
    owner.id = kSeedOwnerId;
    owner.kind = QStringLiteral("human");
    owner.name = QStringLiteral("Владелец");
    owner.email = ownerEmail;
    owner.isOwner = true;
    apply(owner, OpType::setMember);
    MemberRow ann;
    ann.id = kSeedAnnId;
    ann.kind = QStringLiteral("human");
    ann.name = QStringLiteral("Анна");
    apply(ann, OpType::setMember);
  }
  // Uses three stamps: from a counter of 1000 the project gets createdAt 1000 and version 1001,
  // then the two memberships get 1002 and 1003. The memberships name the owner and Ann by id
  // whether or not members() has run.
  void project(const QString &id, const QString &key, const QString &name) {
    ProjectRow project;
    project.id = id;
    project.key = key;
    project.name = name;
    project.createdAt = m_ms;
    apply(project, OpType::upsertProject);
    for (const QString &member : {kSeedOwnerId, kSeedAnnId}) {
      ProjectMemberRow membership;
      membership.projectId = id;
      membership.memberId = member;
      membership.role = QStringLiteral("lead");
      apply(membership, OpType::setProjectMember);
    }
  }
  void task(const QString &id, const QString &projectId, qint64 number, const QString &title,
            const QString &author = kSeedAnnId) {
    TaskRow task;
    task.id = id;
    task.projectId = projectId;
    task.projectOrder = number;
    task.status = QStringLiteral("open");
    task.authorId = author;
    task.title = title;
    task.createdAt = m_ms;
    apply(task, OpType::upsertTask);
  }
  void comment(const QString &id, const QString &taskId, const QString &message,
               const QString &author = kSeedAnnId) {
    m_replica.applyRemote({commentOp(id, taskId, message, author)});
  }
  void bot(const QString &id, const QString &name, const std::optional<QString> &email = std::nullopt) {
    MemberRow bot;
    bot.id = id;
    bot.kind = QStringLiteral("agent");
    bot.name = name;
    bot.email = email;
    bot.owner = kSeedOwnerId;
    apply(bot, OpType::setMember);
  }

  // The comment's operation, to be applied in a write of many.
  Op commentOp(const QString &id, const QString &taskId, const QString &message,
               const QString &author = kSeedAnnId) {
    CommentRow comment;
    comment.id = id;
    comment.taskId = taskId;
    comment.authorId = author;
    comment.message = message;
    comment.createdAt = m_ms;
    return op(comment, OpType::upsertComment);
  }
  // The row is taken by value, so stamping does not touch the caller's copy. The counter moves
  // before it is used, which makes a version 1 ms later than a createdAt read from the counter
  // just before.
  template <typename Row> Op op(Row row, const char *opType) {
    row.setVersion({++m_ms, 0}, QStringLiteral("0000000b"));
    return OpFromRow::toOp(row, QLatin1String(opType), kSeedOwnerId, newUlid());
  }
  template <typename Row> void apply(Row row, const char *opType) {
    m_replica.applyRemote({op(std::move(row), opType)});
  }

private:
  // Held by reference, so the replica must outlive the seed.
  Replica &m_replica;
  qint64 m_ms;
};

} // namespace ostrel::test
