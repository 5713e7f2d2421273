/*
 * Tests the part of a replica that serves sync: handing out the device's own logged ops, patching
 * assigned order numbers into tasks and logged payloads, and compacting comment, read and device
 * ops. Ops are built with chosen versions, written through applyRemote, then checked by reading
 * op_log, the stored rows or the batch events. The seq of the log is the push cursor: what lies at
 * or below it counts as pushed. Tests therefore take lastSeq() between two log() calls to separate
 * pushed own ops from unpushed ones, and the device tests also move the fixture's clock.
 */
#include "replica_fixture.h"

#include "../model/test_printers.h"

#include "shared/utils/errors.h"

#include <QObject>

#include <random>

namespace ostrel::test {
namespace {

constexpr qint64 hourMs = 3'600'000;

// Offsets are milliseconds from startMs; the counter separates versions within one millisecond.
// The default device is the other one, so an op counts as received unless a test passes
// localDevice.
HlcVersion at(qint64 offsetMs, qint64 counter = 0, const QString &device = otherDevice) {
  return {startMs + offsetMs, counter, device};
}

Op commentOp(const QString &opId, const QString &commentId, const HlcVersion &version,
             const char *opType = OpType::upsertComment) {
  CommentRow comment;
  comment.id = commentId, comment.taskId = "T1", comment.authorId = actor, comment.message = "текст";
  comment.createdAt = startMs;
  // The flag is derived from the op type, so row and op cannot disagree. The wrapping compares the
  // text; comparing the two const char pointers would compare addresses.
  comment.deleted = QLatin1StringView(opType) == QLatin1StringView(OpType::deleteComment);
  comment.setVersion(version.stamp(), version.deviceId);
  return opOf(comment, opType, opId);
}

// The marker id goes into the task id field unchanged, so "T1" and "T1#c" are two separate markers
// with their own versions.
Op readOp(const QString &opId, const QString &markerId, const HlcVersion &version) {
  TaskReadRow read;
  read.taskId = markerId;
  read.setVersion(version.stamp(), version.deviceId);
  return opOf(read, OpType::markTaskRead, opId);
}

Op deviceOp(const QString &opId, const QString &deviceId, const HlcVersion &version) {
  DeviceRow device;
  device.id = deviceId, device.platform = "windows";
  device.setVersion(version.stamp(), version.deviceId);
  return opOf(device, OpType::setDevice, opId);
}

class ReplicaSyncSideTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  // Own ops take this path too, because it lets a test fix the op id and version instead of having
  // the replica make them.
  void log(const std::vector<Op> &ops) { replica->applyRemote(ops); }
  // The push cursor right after everything logged so far.
  qint64 lastSeq() const { return scalar(*replica, "SELECT COALESCE(MAX(seq), 0) FROM op_log"); }
  QStringList loggedIds() const {
    const std::vector<QString> ids =
        replica->selectRows("SELECT op_id FROM op_log ORDER BY seq", [](const Json &row) {
          return QString::fromStdString(row.at("op_id").get<std::string>());
        });
    return QStringList(ids.begin(), ids.end());
  }
  // Decodes the payload column, so the result shows what a rewrite of the log left behind. An op
  // that is not in the log makes value() throw and the test fail.
  Op logged(const QString &opId) const {
    return replica
        ->selectOne("SELECT payload FROM op_log WHERE op_id = ?",
                    [](const Json &row) {
                      return Op::fromLogJson(Json::parse(row.at("payload").get<std::string>()));
                    },
                    {opId})
        .value();
  }
  qint64 seqOf(const QString &opId) const {
    return scalar(*replica, "SELECT seq FROM op_log WHERE op_id = ?", {opId});
  }

  std::unique_ptr<Replica> replica;
};

TEST_F(ReplicaSyncSideTest, OpsSinceHandsOutOwnOpsInBatchesOf200) {
  std::vector<Op> ops;
  for (int i = 0; i < 450; ++i) {
    // Ids are padded to three digits, L000 to L449, so the loop below can rebuild the expected id
    // from a running number.
    ops.push_back(taskOp(QStringLiteral("L%1").arg(i, 3, 10, QChar('0')), QStringLiteral("T%1").arg(i),
                         at(i, 0, localDevice)));
    // Nine foreign ops (i = 0, 50, ... 400) lie between the own ones. They take up seq numbers but
    // must neither be handed out nor use up room in a batch.
    if (i % 50 == 0)
      ops.push_back(taskOp(QStringLiteral("R%1").arg(i), QStringLiteral("T%1").arg(i), at(i, 1)));
  }
  log(ops);
  EXPECT_EQ(replica->ownOpsAfter(0), 450);

  std::vector<int> batchSizes;
  qint64 cursor = 0;
  int expected = 0;
  // Reads as a pusher would: the seq of a batch's last op becomes the next cursor, until a batch
  // comes back empty. With 450 own ops that makes 200, 200, 50 and the closing 0.
  for (;;) {
    const std::vector<PendingOp> batch = replica->opsSince(cursor);
    batchSizes.push_back(int(batch.size()));
    if (batch.empty())
      break;
    for (const PendingOp &pending : batch) {
      EXPECT_EQ(pending.op.deviceId, localDevice);
      EXPECT_EQ(pending.op.opId, QStringLiteral("L%1").arg(expected++, 3, 10, QChar('0')));
      EXPECT_GT(pending.seq, cursor);
      EXPECT_EQ(pending.seq, seqOf(pending.op.opId));
    }
    cursor = batch.back().seq;
    if (batchSizes.size() == 1) {
      EXPECT_EQ(replica->ownOpsAfter(cursor), 250);
    }
  }
  EXPECT_EQ(batchSizes, (std::vector<int>{200, 200, 50, 0}));
  EXPECT_EQ(replica->ownOpsAfter(cursor), 0);
  // The cursor is exclusive: asking from the seq of L006 starts with L007, not with L006 again.
  EXPECT_EQ(logged("L007"), replica->opsSince(seqOf("L006")).front().op);
}

TEST_F(ReplicaSyncSideTest, OpsSinceFailsOnAPayloadThatIsNoOp) {
  log({taskOp("L1", "T1", at(0, 0, localDevice))});
  // Valid JSON whose op_id is a number, against text that is no JSON at all below: both must
  // surface as the same TypeFailure, not as a skipped op.
  replica->db().exec("UPDATE op_log SET payload = '{\"op_id\": 1}'");
  EXPECT_THROW(replica->opsSince(0), TypeFailure);
  replica->db().exec("UPDATE op_log SET payload = 'not json'");
  EXPECT_THROW(replica->opsSince(0), TypeFailure);
}

TEST_F(ReplicaSyncSideTest, AssignedNumbersPatchUnnumberedTasksAndTheirLoggedOps) {
  // The version at(5) is newer than B1's at(3), so the stored row of T2 takes the number 5 from B2
  // while the logged B1 still has none.
  TaskRow numbered = taskRow("T2", at(5));
  numbered.projectOrder = 5;
  log({taskOp("A1", "T1", at(0, 0, localDevice)), taskOp("A2", "T1", at(1)), commentOp("C1", "K1", at(2)),
       taskOp("B1", "T2", at(3, 0, localDevice)), opOf(numbered, OpType::upsertTask, "B2")});
  const Op before = logged("A1");
  const qint64 seqBefore = seqOf("A1");
  QStringList announced;
  QObject context;
  replica->subscribeBatches(&context, [&](const ReplicaChanges &changes) {
    for (const Op &op : changes.ops())
      announced << op.opId;
  });

  // The result counts rewritten ops, not tasks: A1 and A2 for T1, plus B1 for T2. B2 already has a
  // number, C1 is a comment op and T-unknown has no ops.
  EXPECT_EQ(replica->applyAssignedOrders({{"T1", 7}, {"T-unknown", 3}, {"T2", 9}}), 3);
  EXPECT_TRUE(announced.isEmpty()) << "events come after the call, not within it";
  deliverQueuedEvents();
  EXPECT_EQ(announced, (QStringList{"A1", "A2", "B1"}));

  const TaskRow t1 = storedTask(*replica, "T1").value();
  EXPECT_EQ(t1.projectOrder, 7);
  EXPECT_EQ(t1.version(), at(1)) << "the row's version is not touched";
  EXPECT_EQ(storedTask(*replica, "T2")->projectOrder, 5) << "a numbered task keeps its number";
  EXPECT_FALSE(storedTask(*replica, "T-unknown").has_value());

  // Comparing with the earlier copy, changed in one key, proves that the rewrite left the op's
  // other fields alone.
  Op expected = before;
  expected.payload["project_order"] = 7;
  EXPECT_EQ(logged("A1"), expected) << "op id, version and everything else stay";
  EXPECT_EQ(seqOf("A1"), seqBefore);
  EXPECT_EQ(logged("A2").payload.at("project_order"), 7);
  // Row and log are patched independently: B1 had no number and gets 9, although the row of T2
  // keeps 5.
  EXPECT_EQ(logged("B1").payload.at("project_order"), 9);
  EXPECT_EQ(logged("B2").payload.at("project_order"), 5);
  EXPECT_EQ(logged("C1").payload.contains("project_order"), false);
  EXPECT_EQ(replica->opsSince(0).front().op.payload.at("project_order"), 7) << "pushed with the number";
}

TEST_F(ReplicaSyncSideTest, AssignedNumbersOfNothingOrOfUnknownTasksChangeNothing) {
  log({taskOp("A1", "T1", at(0))});
  QStringList announced;
  QObject context;
  replica->subscribeBatches(&context, [&](const ReplicaChanges &changes) {
    for (const Op &op : changes.ops())
      announced << op.opId;
  });
  EXPECT_EQ(replica->applyAssignedOrders({}), 0);
  EXPECT_EQ(replica->applyAssignedOrders({{"T9", 1}}), 0);
  deliverQueuedEvents();
  EXPECT_TRUE(announced.isEmpty());
  EXPECT_FALSE(storedTask(*replica, "T1")->projectOrder.has_value());
}

TEST_F(ReplicaSyncSideTest, AnUndecodableTaskOpRollsBackEveryRewrite) {
  log({taskOp("A1", "T1", at(0)), taskOp("B1", "T2", at(1))});
  // The text is still valid JSON but no longer decodes as an op. T1 in the same call is fine, so
  // its row and its op A1 show whether the failure undid the whole call.
  replica->db().exec(R"(UPDATE op_log SET payload = '{"payload": {}}' WHERE op_id = 'B1')");
  QStringList announced;
  QObject context;
  replica->subscribeBatches(&context, [&](const ReplicaChanges &changes) {
    for (const Op &op : changes.ops())
      announced << op.opId;
  });
  EXPECT_THROW(replica->applyAssignedOrders({{"T1", 1}, {"T2", 2}}), TypeFailure);
  deliverQueuedEvents();
  EXPECT_TRUE(announced.isEmpty());
  // An unnumbered task op carries the key with a null value, hence is_null() and not a missing
  // key.
  EXPECT_TRUE(logged("A1").payload.at("project_order").is_null());
  EXPECT_FALSE(storedTask(*replica, "T1")->projectOrder.has_value());
}

TEST_F(ReplicaSyncSideTest, CompactionOfAnEmptyLogRemovesNothing) {
  EXPECT_EQ(replica->vacuumComments(0), 0);
  EXPECT_EQ(replica->vacuumTaskReads(0), 0);
  EXPECT_EQ(replica->vacuumDeviceRows(0), 0);
}

TEST_F(ReplicaSyncSideTest, CommentCompactionKeepsTheNewestCandidateAndEveryUnpushedOwnOp) {
  log({commentOp("P1", "K1", at(0, 0, localDevice)), // pushed, oldest
       commentOp("O1", "K1", at(1)), commentOp("O2", "K1", at(3), OpType::deleteComment),
       commentOp("O3", "K1", at(2)), // older than O2 though logged later
       commentOp("X1", "K2", at(0)), // only op of its comment
       taskOp("T1a", "T1", at(0)), taskOp("T1b", "T1", at(1))});
  // Everything logged up to here counts as pushed. U1 and U2 come after the cursor and are own
  // ops, so they are still waiting to be sent.
  const qint64 cursor = lastSeq();
  log({commentOp("U1", "K1", at(9, 0, localDevice)), commentOp("U2", "K1", at(10, 0, localDevice))});

  // For K1 the candidates are P1, O1, O2 and O3; O2 at(3) is the newest, so the other three go.
  // Had U2 at(10) counted as the newest, O2 would have gone as well. T1a stays although T1b is
  // newer, since task ops are not part of this compaction.
  EXPECT_EQ(replica->vacuumComments(cursor), 3);
  EXPECT_EQ(loggedIds(), (QStringList{"O2", "X1", "T1a", "T1b", "U1", "U2"}))
      << "the unpushed own ops are neither removed nor counted as the newest";
  EXPECT_EQ(replica->vacuumComments(cursor), 0);
}

// A compaction looks at the comments that got an op or a push since the one before it; the log it
// leaves is the one a compaction of every comment leaves, through pulls, pushes and reopens.
TEST_F(ReplicaSyncSideTest, ALaterCommentCompactionLeavesWhatACompactionOfEveryCommentLeaves) {
  auto reference = Replica::open(dir.filePath(QStringLiteral("reference.db")), localDevice, clock);
  const auto idsOf = [](const Replica &of) {
    const std::vector<QString> ids =
        of.selectRows("SELECT op_id FROM op_log ORDER BY seq", [](const Json &row) {
          return QString::fromStdString(row.at("op_id").get<std::string>());
        });
    return QStringList(ids.begin(), ids.end());
  };
  // The fixed seed lets a failing step be reproduced with the same build; SCOPED_TRACE names that
  // step.
  std::mt19937 random(7);
  const auto pick = [&](int below) { return int(random() % unsigned(below)); };
  qint64 pushCursor = 0;
  int compactions = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // Of eight outcomes one moves the push cursor, one reopens the replica, two compact and four
    // log an op. About 100 of the 400 steps therefore compare the two logs.
    switch (pick(8)) {
    case 0:
      pushCursor = lastSeq();
      break;
    case 1:
      replica = openReplica();
      break;
    case 2:
    case 3: {
      // Both calls must get the same cursor and start from logs that agree. ASSERT stops at the
      // first difference, since later steps would only repeat it.
      ASSERT_EQ(replica->vacuumComments(pushCursor), [&] {
        // The reference forgets its mark, so that it looks at every comment.
        reference->db().exec("DELETE FROM meta WHERE key = 'comment_vacuum'");
        return reference->vacuumComments(pushCursor);
      }());
      ASSERT_EQ(loggedIds(), idsOf(*reference));
      ++compactions;
      break;
    }
    default: {
      const QString device = pick(3) == 0 ? localDevice : otherDevice;
      // Six comment ids make ops pile up on the same comment, and the random offset lets a later
      // op carry an older version. The step number keeps op ids unique.
      const Op op = commentOp(QStringLiteral("O%1").arg(step), QStringLiteral("K%1").arg(pick(6)),
                              at(pick(50), pick(2), device),
                              pick(4) == 0 ? OpType::deleteComment : OpType::upsertComment);
      // The op must reach both replicas, or their logs would differ for reasons other than
      // compaction.
      log({op});
      reference->applyRemote({op});
    }
    }
  }
  // Guards against a random sequence that hardly compacts and so would compare next to nothing.
  EXPECT_GT(compactions, 50);
  EXPECT_LT(loggedOps(*replica), 400 - compactions);
}

TEST_F(ReplicaSyncSideTest, TaskReadCompactionKeepsTheNewestPerMarker) {
  log({readOp("R1", "T1", at(0)), readOp("R2", "T1", at(0, 1)), readOp("R3", "T1#c", at(0)),
       readOp("R4", "T1", at(0, 1, "0000000c")), commentOp("C1", "K1", at(0)), commentOp("C2", "K1", at(1))});
  // R1 loses on the counter, and R2 and R4 share a stamp, where the greater device id 0000000c
  // wins. R3 belongs to another marker, and C1 stays although C2 is newer, because comment ops are
  // left to their own compaction.
  EXPECT_EQ(replica->vacuumTaskReads(lastSeq()), 2) << "ties on the stamp go by device id, descending";
  EXPECT_EQ(loggedIds(), (QStringList{"R3", "R4", "C1", "C2"}));
}

TEST_F(ReplicaSyncSideTest, DeviceCompactionDropsOpsAndRowsOlderThanAnHour) {
  log({deviceOp("OLD", "0000000b", at(0)),                   // another device's only, old
       deviceOp("OWN1", localDevice, at(0, 0, localDevice)), // own pushed, old
       deviceOp("C1", "0000000c", at(2 * hourMs)),
       deviceOp("C2", "0000000c", at(2 * hourMs + 5, 0, "0000000c")), taskOp("T1", "T1", at(0)),
       taskOp("T2", "T1", at(1))});
  const qint64 cursor = lastSeq();
  log({deviceOp("OWN2", localDevice, at(1, 0, localDevice))}); // own unpushed, old
  // Puts the age limit at startMs plus one hour and 10 ms: ops near at(0) are too old, while C1
  // and C2 at two hours are recent.
  clock.set(startMs + 2 * hourMs + 10);

  const qint64 devicesBefore = scalar(*replica, "SELECT COUNT(*) FROM device");
  ASSERT_EQ(devicesBefore, 3);
  // C1 loses to C2 (1); OLD and OWN1 go by age (2); the rows of 0000000b and 0000000a are old (2).
  EXPECT_EQ(replica->vacuumDeviceRows(cursor), 5);
  // OWN2 is as old as OWN1 but lies after the cursor, so it stays until pushed. The row it
  // describes goes all the same, since rows are judged by age alone.
  EXPECT_EQ(loggedIds(), (QStringList{"C2", "T1", "T2", "OWN2"}));
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM device"), 1);
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM device WHERE id = '0000000c'"), 1);
}

// Pins the boundary: at exactly 3,600,000 ms nothing goes, and one millisecond later both the op
// and its device row do, which makes 2.
TEST_F(ReplicaSyncSideTest, AnOpExactlyAnHourOldIsKept) {
  log({deviceOp("EDGE", "0000000b", at(0))});
  clock.set(startMs + hourMs);
  EXPECT_EQ(replica->vacuumDeviceRows(lastSeq()), 0);
  clock.advance(1);
  EXPECT_EQ(replica->vacuumDeviceRows(lastSeq()), 2);
}

} // namespace
} // namespace ostrel::test
