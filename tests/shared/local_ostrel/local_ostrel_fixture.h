/*
 * Gives tests a temporary replica with one owner member and helpers that fill it and inspect its
 * log. The add helpers build a row and hand it to remote(), which stamps it as the other device's
 * and applies it as a pulled operation, while changes made through api() go the local way. SetUp
 * must have run before any helper that touches the replica. Clock, replica and version counter are
 * shared by all helpers of one test.
 */
#pragma once

#include "../model/test_printers.h"
#include "../replica/replica_fixture.h"
#include "shared/local_ostrel.h"
#include "shared/replica/ulid.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {

inline const QString ownerMemberId = QStringLiteral("M-owner");

// A replica in its own folder whose owner member exists, on a clock that moves only when
// told to. Rows made "elsewhere" arrive as pulled operations of the other device.
class LocalOstrelFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    replica = Replica::open(dir.filePath(QStringLiteral("replica.db")), localDevice, clock);
    MemberRow owner = memberRow(ownerMemberId, QStringLiteral("Владелец"));
    owner.isOwner = true;
    remote(owner, OpType::setMember);
    // Pulling the member does not replace this step: the meta key names the owner that this
    // replica treats as its own.
    replica->setMeta(QStringLiteral("owner_member_id"), ownerMemberId);
  }

  // Each call makes a separate object over the same replica, so a test can act as several members
  // on shared data.
  std::unique_ptr<LocalOstrel> api(const QString &actorId = ownerMemberId) {
    return std::make_unique<LocalOstrel>(*replica, actorId);
  }

  // Stamps the row with the other device's next version and applies it as pulled.
  template <typename Row> Row remote(Row row, const char *opType) {
    // The counter grows with each call, so rows made while the clock stands still get rising
    // versions: {startMs, 1} for the owner in SetUp, then {startMs, 2} for the next row.
    row.setVersion({clock.nowMs(), ++remoteCounter}, otherDevice);
    // The operation's actor is always the owner, even for another member's row; authorship is
    // carried by the row's own fields.
    replica->applyRemote({OpFromRow::toOp(row, QLatin1String(opType), ownerMemberId, newUlid())});
    return row;
  }

  // Returns an unstamped row that is not yet stored, with the owner flag left for the caller to
  // set.
  static MemberRow memberRow(const QString &id, const QString &name,
                             const QString &kind = QStringLiteral("human"),
                             const std::optional<QString> &owner = std::nullopt) {
    MemberRow member;
    member.id = id;
    member.kind = kind;
    member.name = name;
    member.owner = owner;
    return member;
  }

  MemberRow addMember(const QString &id, const QString &name, const QString &kind = QStringLiteral("human"),
                      const std::optional<QString> &owner = std::nullopt) {
    return remote(memberRow(id, name, kind, owner), OpType::setMember);
  }

  // A bot of the owner.
  MemberRow addBot(const QString &id, const QString &name) {
    return addMember(id, name, QStringLiteral("agent"), ownerMemberId);
  }

  // The project with each of `memberIds` as its lead.
  ProjectRow addProject(const QString &id, const QString &key,
                        const QStringList &memberIds = {ownerMemberId}) {
    ProjectRow project;
    project.id = id;
    project.key = key;
    project.name = QStringLiteral("Проект ") + key;
    project.createdAt = clock.nowMs();
    remote(project, OpType::upsertProject);
    // An empty list leaves the project without members.
    for (const QString &memberId : memberIds)
      addMembership(id, memberId);
    return project;
  }

  ProjectMemberRow addMembership(const QString &projectId, const QString &memberId,
                                 const QString &role = QStringLiteral("lead")) {
    ProjectMemberRow membership;
    membership.projectId = projectId;
    membership.memberId = memberId;
    membership.role = role;
    return remote(membership, OpType::setProjectMember);
  }

  static TaskRow taskRow(const QString &id, const QString &projectId, std::optional<qint64> number,
                         const QString &title = QStringLiteral("Задача"),
                         const std::optional<QString> &performerId = std::nullopt) {
    TaskRow task;
    task.id = id;
    task.projectId = projectId;
    task.projectOrder = number;
    task.status = QStringLiteral("open");
    task.authorId = ownerMemberId;
    task.performerId = performerId;
    task.title = title;
    task.description = QStringLiteral("Описание ") + title;
    // A fixed start time, not the current one, so tasks from addTask() keep this creation date
    // even after the clock has moved.
    task.createdAt = startMs;
    return task;
  }

  TaskRow addTask(const QString &id, const QString &projectId, std::optional<qint64> number,
                  const QString &title = QStringLiteral("Задача"),
                  const std::optional<QString> &performerId = std::nullopt) {
    return remote(taskRow(id, projectId, number, title, performerId), OpType::upsertTask);
  }

  CommentRow addComment(const QString &id, const QString &taskId, const QString &message,
                        const QString &authorId = ownerMemberId) {
    CommentRow comment;
    comment.id = id;
    comment.taskId = taskId;
    comment.authorId = authorId;
    comment.message = message;
    // Unlike a task's date, this follows the clock, so a comment added after the epoch needs no
    // adjustment.
    comment.createdAt = clock.nowMs();
    return remote(comment, OpType::upsertComment);
  }

  // COUNT(*) yields a row even for an empty log, so value() has something to return.
  qint64 opCount() const {
    return replica
        ->selectOne("SELECT COUNT(*) AS n FROM op_log",
                    [](const Json &row) { return row.at("n").get<qint64>(); })
        .value();
  }

  // The latest logged operation.
  Op lastOp() const {
    return replica
        ->selectOne("SELECT payload FROM op_log ORDER BY seq DESC LIMIT 1",
                    [](const Json &row) {
                      return Op::fromLogJson(Json::parse(row.at("payload").get<std::string>()));
                    })
        .value();
  }

  // The operations logged after the first `count`, in log order.
  std::vector<Op> opsAfter(qint64 count) const {
    // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. With a count of 5 and 7
    // logged operations, the last two come back.
    return replica->selectRows(
        "SELECT payload FROM op_log ORDER BY seq LIMIT -1 OFFSET ?",
        [](const Json &row) { return Op::fromLogJson(Json::parse(row.at("payload").get<std::string>())); },
        {count});
  }

  // Makes every write of a meta key matching the LIKE `pattern` fail, as a crash right before it
  // would leave the database.
  static void failMetaWrites(Replica &target, const char *pattern) {
    // A temporary trigger belongs to this connection and is not stored in the database file. The
    // pattern is pasted into the SQL as it is, so it must not contain a single quote. Call
    // mendMetaWrites() before installing another, as the trigger name is fixed.
    target.db().exec(std::string("CREATE TEMP TRIGGER crash BEFORE INSERT ON meta WHEN NEW.key LIKE '") +
                     pattern + "' BEGIN SELECT RAISE(ABORT, 'crash'); END");
  }
  // Fails if no trigger is installed on this replica.
  static void mendMetaWrites(Replica &target) { target.db().exec("DROP TRIGGER crash"); }

  static std::optional<HlcVersion> baseOf(const Op &op) {
    // The milliseconds alone decide whether there is a base; a missing counter then reads as 0 and
    // a missing device id as an empty string.
    if (!op.baseHlcMs)
      return std::nullopt;
    return HlcVersion{*op.baseHlcMs, op.baseHlcCounter.value_or(0), op.baseDeviceId.value_or(QString())};
  }

  // Members are destroyed in reverse order, so the replica goes first, while its clock and folder
  // still exist. Keep dir and clock declared above it.
  QTemporaryDir dir;
  ManualClock clock{startMs};
  std::unique_ptr<Replica> replica;
  qint64 remoteCounter = 0;
};

} // namespace ostrel::test
