/*
 * Shared ground for the replica tests: fixed ids and start time, builders that turn a few
 * arguments into rows and ops, and a fixture with a database in a temporary folder. The builders
 * stack up: taskOp makes a row with taskRow and wraps it with opOf. A test opens the replica
 * itself through openReplica, and does so after SetUp has checked the folder.
 */
#pragma once

#include "shared/model/rows.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/replica/ulid.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace ostrel::test {

// Sorts below otherDevice, so when milliseconds and counter are equal the other device's version
// wins.
inline const QString localDevice = QStringLiteral("0000000a");
inline const QString otherDevice = QStringLiteral("0000000b");
inline const QString actor = QStringLiteral("M-owner");
constexpr qint64 startMs = 1'700'000'000'000;

// Tasks built here differ only in id, version and title; set other fields on the result before
// making an op of it.
inline TaskRow taskRow(const QString &id, const HlcVersion &version,
                       const QString &title = QStringLiteral("Title")) {
  TaskRow task;
  task.id = id;
  task.projectId = QStringLiteral("P1");
  task.status = QStringLiteral("open");
  task.authorId = actor;
  task.title = title;
  task.description = QStringLiteral("Описание");
  task.createdAt = startMs;
  task.setVersion(version.stamp(), version.deviceId);
  return task;
}

inline ProjectRow projectRow(const QString &id, const QString &key, qint64 createdAt,
                             const HlcVersion &version) {
  ProjectRow project;
  project.id = id;
  project.key = key;
  project.name = QStringLiteral("Проект ") + key;
  project.createdAt = createdAt;
  project.setVersion(version.stamp(), version.deviceId);
  return project;
}

// A comment whose creation version is its current version.
inline CommentRow commentRow(const QString &id, const QString &taskId, const QString &message,
                             const HlcVersion &version) {
  CommentRow comment;
  comment.id = id;
  comment.taskId = taskId;
  comment.authorId = actor;
  comment.message = message;
  comment.createdAt = version.ms;
  comment.setVersion(version.stamp(), version.deviceId);
  return comment;
}

// Takes no version: the op's stamp comes from the row, so call setVersion first. The actor is the
// same for every op made here.
inline Op opOf(const VersionedRow &row, const char *opType, const QString &opId) {
  return OpFromRow::toOp(row, QLatin1String(opType), actor, opId);
}

inline Op taskOp(const QString &opId, const QString &taskId, const HlcVersion &version,
                 const QString &title = QStringLiteral("Title")) {
  return opOf(taskRow(taskId, version, title), OpType::upsertTask, opId);
}

// Delivers the queued change events.
inline void deliverQueuedEvents() {
  QCoreApplication::sendPostedEvents();
}

// Every test gets a fresh folder and a clock that moves only when told to.
class ReplicaFixture : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The same for the whole test, so a second openReplica finds what the first one wrote.
  QString path() const { return dir.filePath(QStringLiteral("replica.db")); }
  std::unique_ptr<Replica> openReplica() { return Replica::open(path(), localDevice, clock); }

  // Reads the first value of the row, so select a single integer column. A query without a row
  // makes value() throw and fails the test.
  static qint64 scalar(const Replica &replica, std::string_view sql,
                       const std::vector<SqlValue> &params = {}) {
    return replica
        .selectOne(
            sql, [](const Json &row) { return row.begin()->get<qint64>(); }, params)
        .value();
  }
  // Gives nullopt when the id has no row. The query does not filter on the deleted flag, so
  // deleted tasks are returned too.
  static std::optional<TaskRow> storedTask(const Replica &replica, const QString &id) {
    return replica.selectOne("SELECT * FROM task WHERE id = ?", TaskRow::fromJson, {id});
  }
  static qint64 loggedOps(const Replica &replica) { return scalar(replica, "SELECT COUNT(*) FROM op_log"); }

  QTemporaryDir dir;
  ManualClock clock{startMs};
};

} // namespace ostrel::test
