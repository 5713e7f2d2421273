/*
 * Exercises how a replica merges operations into a SQLite file: local ones through appendOp,
 * pulled pages through applyRemote. The tests build an op from a row and a hand-picked version,
 * write it, then look at the row in its table, at op_log and at the change notifications. A new op
 * id is logged even when its op loses, a row gives way only to a strictly greater version
 * (milliseconds, then counter, then device id), and only winners are announced. Notifications are
 * queued, so deliverQueuedEvents must run before a listener's lists are checked.
 */
#include "replica_fixture.h"

#include "shared/utils/errors.h"
#include "shared/utils/json_dump.h"

#include <sqlite3.h>

#include <QObject>

namespace ostrel::test {
namespace {

// Keeps the order of the ops, so a comparison with a list checks the sequence as well as the set.
QStringList opIds(const std::vector<Op> &ops) {
  QStringList ids;
  for (const Op &op : ops)
    ids << op.opId;
  return ids;
}

// Records the op ids of the change notifications that reach one listener, and how many ops each
// notification carried.
class ChangeListener {
public:
  // The callback captures `this`, so the listener must stay where it was built; its QObject member
  // rules out copying. One call brings the ops of one write, and `received` joins the ops of
  // successive calls in delivery order.
  explicit ChangeListener(Replica &replica) {
    replica.subscribeBatches(&m_context, [this](const ReplicaChanges &changes) {
      batchSizes.push_back(changes.size());
      for (const Op &op : changes.ops())
        received << op.opId;
    });
  }
  QStringList received;
  std::vector<qsizetype> batchSizes;

private:
  // Declared last and so destroyed first, while the two lists that the callback fills still exist.
  QObject m_context;
};

// Collects the console warnings written while it lives.
class WarningCapture {
public:
  // A message handler is a plain function with no object to write to, hence the static list. Each
  // new capture clears it, so keep one alive at a time: two would share the same lines.
  WarningCapture() : m_previous(qInstallMessageHandler(&WarningCapture::handle)) { lines().clear(); }
  // Without this, messages of later tests would still go to the list instead of the earlier
  // handler.
  ~WarningCapture() { qInstallMessageHandler(m_previous); }
  static QStringList &lines() {
    static QStringList captured;
    return captured;
  }

private:
  // Nothing is passed on to the previous handler: warnings go to the list and messages of other
  // types are dropped.
  static void handle(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtWarningMsg)
      lines() << message;
  }
  QtMessageHandler m_previous;
};

class ReplicaApplyTest : public ReplicaFixture {
protected:
  // The base goes first because it checks the temporary folder in which openReplica places the
  // database.
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  // The default device makes a version look pulled: at(5) is 5 ms after the clock's start on
  // otherDevice. Tests pass localDevice where the op should look like this replica's own.
  HlcVersion at(qint64 offsetMs, qint64 counter = 0, const QString &device = otherDevice) const {
    return {startMs + offsetMs, counter, device};
  }
  // A missing task makes value() throw, which fails the test instead of yielding an empty title.
  QString title(const QString &taskId) const { return storedTask(*replica, taskId).value().title; }
  // The table name is joined into the text because SQL parameters can stand for values but not for
  // identifiers.
  qint64 rowCount(std::string_view table) const {
    return scalar(*replica, "SELECT COUNT(*) FROM " + std::string(table));
  }

  // As a member of the derived class it is destroyed before the base's members, so the replica
  // goes before the clock and the temporary folder do.
  std::unique_ptr<Replica> replica;
};

// Writes the row as a local op, reads it back by its key and compares both as JSON, so a field
// lost or swapped on the way shows up without a check per column. The ASSERT lines leave only this
// helper; the calling test goes on with its next type.
template <typename Row>
void expectStoredAsWritten(Replica &replica, const Row &row, const char *opType, std::string_view select,
                           const std::vector<SqlValue> &key) {
  ASSERT_TRUE(replica.appendOp(opOf(row, opType, newUlid()))) << opType;
  const std::optional<Row> stored = replica.selectOne(select, Row::fromJson, key);
  ASSERT_TRUE(stored.has_value()) << opType;
  EXPECT_EQ(stored->toJson(), row.toJson()) << opType;
}

// Fields get values unlike their defaults where possible, since a column that was never written
// could otherwise still compare equal. Rows marked deleted are expected back too: deletion is a
// flag on a row that stays in its table.
TEST_F(ReplicaApplyTest, EveryOpTypeStoresItsWholeRow) {
  const HlcStamp stamp{startMs, 4};
  MemberRow member;
  member.id = "M1", member.kind = "agent", member.name = "Бот", member.email = "b@x.io", member.owner = "M0";
  member.host = "0000000c", member.rules = "be brief", member.isOwner = true, member.deleted = true;
  member.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, member, OpType::setMember, "SELECT * FROM member WHERE id = ?", {"M1"});

  ProjectRow project;
  project.id = "P1", project.key = "OST", project.name = "Острела", project.createdAt = 123,
  project.deleted = true;
  project.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, project, OpType::upsertProject, "SELECT * FROM project WHERE id = ?",
                        {"P1"});

  ProjectMemberRow role;
  role.projectId = "P1", role.memberId = "M1", role.role = "lead", role.deleted = true;
  role.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, role, OpType::setProjectMember,
                        "SELECT * FROM project_member WHERE project_id = ? AND member_id = ?", {"P1", "M1"});

  // taskRow fills the common fields; the lines below add those it leaves at their defaults.
  TaskRow task = taskRow("T1", {startMs, 4, localDevice});
  task.projectOrder = 17, task.performerId = "M1", task.deadline = 999, task.attachments = R"(["F1"])";
  task.deleted = true;
  expectStoredAsWritten(*replica, task, OpType::upsertTask, "SELECT * FROM task WHERE id = ?", {"T1"});

  CommentRow comment;
  comment.id = "C1", comment.taskId = "T1", comment.authorId = "M1", comment.message = "привет";
  // The creation stamp differs from the row's version in all three parts (10 ms earlier, counter 2
  // against 4, the other device), so mixing up the two sets of columns would show.
  comment.createdAt = 5, comment.editedAt = 6, comment.createdHlcMs = startMs - 10,
  comment.createdHlcCounter = 2;
  comment.createdDeviceId = otherDevice;
  comment.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, comment, OpType::upsertComment, "SELECT * FROM comment WHERE id = ?",
                        {"C1"});
  comment.deleted = true;
  // The row already holds counter 4 at the same millisecond and device. The delete needs a greater
  // version, here counter 5, or appendOp would return false and the helper's first assertion would
  // fail.
  comment.setVersion({startMs, 5}, localDevice);
  expectStoredAsWritten(*replica, comment, OpType::deleteComment, "SELECT * FROM comment WHERE id = ?",
                        {"C1"});

  DeviceRow device;
  device.id = "0000000c", device.platform = "windows", device.name = "ноутбук", device.caffeine = true;
  device.battery = 57;
  device.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, device, OpType::setDevice, "SELECT * FROM device WHERE id = ?",
                        {"0000000c"});

  DeviceCmdRow command;
  command.id = "D1", command.targetDeviceId = "0000000c", command.kind = "run_stop", command.payload = "T1";
  command.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, command, OpType::deviceCmd, "SELECT * FROM device_cmd WHERE id = ?",
                        {"D1"});

  TaskLikeRow like;
  like.taskId = "T1", like.memberId = "M1", like.liked = true;
  like.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, like, OpType::setLike,
                        "SELECT * FROM task_like WHERE task_id = ? AND member_id = ?", {"T1", "M1"});

  AttachmentRow file;
  file.id = "F1", file.taskId = "T1", file.commentId = "C1", file.name = "план.pdf",
  file.mime = "application/pdf";
  file.size = 2048, file.sha256 = "ab12";
  file.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, file, OpType::upsertAttachment, "SELECT * FROM attachment WHERE id = ?",
                        {"F1"});
  file.deleted = true;
  file.setVersion({startMs, 5}, localDevice);
  expectStoredAsWritten(*replica, file, OpType::deleteAttachment, "SELECT * FROM attachment WHERE id = ?",
                        {"F1"});

  TaskReadRow read;
  // The id is derived from the task's: for T1 it is "T1#c", the key the query below uses.
  read.taskId = commentsReadId("T1");
  read.setVersion(stamp, localDevice);
  expectStoredAsWritten(*replica, read, OpType::markTaskRead, "SELECT * FROM task_read WHERE task_id = ?",
                        {"T1#c"});
}

// The payload column is expected to hold the whole op as toLogJson gives it, not just the row's
// fields. Three ops cover a base version with awkward text, no base version, and extreme nesting.
TEST_F(ReplicaApplyTest, TheOpLogHoldsTheWholeEncodedOperation) {
  Op withBase = taskOp("OP1", "T1", at(1, 0, localDevice), "Кавычки \" и \\ и\nперенос");
  // Text that needs escapes outside the payload as well.
  withBase.baseHlcMs = startMs;
  withBase.baseHlcCounter = 0;
  withBase.baseDeviceId = QStringLiteral("устр\"ой\\ство\t");
  const Op withoutBase = taskOp("OP2", "T2", at(2, 0, localDevice));
  // A key a later version may send, nested deeper than a recursive writer's stack allows.
  Op deep = taskOp("OP3", "T3", at(3, 0, localDevice));
  Json nested = Json::array();
  // Wraps the array 4,999 times, which makes 5,000 levels with the first one. Moving the inner
  // array at each step avoids copying an ever deeper value.
  for (int level = 1; level < 5'000; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(nested));
    nested = std::move(outer);
  }
  deep.payload["later"] = std::move(nested);
  for (const Op &op : {withBase, withoutBase, deep}) {
    ASSERT_TRUE(replica->appendOp(op));
    const auto logged = replica->selectOne("SELECT * FROM op_log WHERE op_id = ?",
                                           [](const Json &row) { return row; }, {op.opId});
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->at("device_id"), localDevice.toStdString());
    EXPECT_EQ(logged->at("actor_id"), actor.toStdString());
    EXPECT_EQ(logged->at("hlc_ms"), op.hlcMs);
    EXPECT_EQ(logged->at("hlc_counter"), 0);
    EXPECT_EQ(logged->at("op_type"), "upsert_task");
    EXPECT_EQ(logged->at("entity_id"), op.entityId.toStdString());
    std::string written;
    // The expected text comes from dumpJsonTo, so the comparison is of exact bytes, escapes and
    // key order included.
    dumpJsonTo(written, op.toLogJson());
    EXPECT_EQ(logged->at("payload"), written);
  }
}

TEST_F(ReplicaApplyTest, AppendingTheSameOperationTwiceChangesNothingTheSecondTime) {
  ChangeListener listener(*replica);
  const Op op = taskOp("OP1", "T1", at(0, 0, localDevice));
  EXPECT_TRUE(replica->appendOp(op));
  EXPECT_FALSE(replica->appendOp(op));
  // The same op coming back in a pulled page is a duplicate as well: size() is 0, hence false.
  EXPECT_FALSE(replica->applyRemote({op}).size());
  deliverQueuedEvents();
  EXPECT_EQ(listener.received, QStringList{"OP1"});
  EXPECT_EQ(loggedOps(*replica), 1);
}

TEST_F(ReplicaApplyTest, AKnownOpIdIsSkippedEvenWithAnotherVersion) {
  ASSERT_TRUE(replica->appendOp(taskOp("OP1", "T1", at(0, 0, localDevice), "first")));
  // The replayed version is 5 seconds newer and would win on its own; the known op id is checked
  // first and stops it, and no second log entry appears.
  EXPECT_TRUE(replica->applyRemote({taskOp("OP1", "T1", at(5'000), "replayed")}).empty());
  EXPECT_EQ(title("T1"), "first");
  EXPECT_EQ(loggedOps(*replica), 1);
}

// Merging asks for strictly greater, so of three ops with the same stamp and device the first
// keeps the row, by either way in. All three have new ids and are logged, but only OP1 is
// announced.
TEST_F(ReplicaApplyTest, AnEqualVersionIsLoggedButNeverReplaces) {
  ChangeListener listener(*replica);
  ASSERT_TRUE(replica->appendOp(taskOp("OP1", "T1", at(0), "first")));
  EXPECT_FALSE(replica->appendOp(taskOp("OP2", "T1", at(0), "same version")));
  EXPECT_TRUE(replica->applyRemote({taskOp("OP3", "T1", at(0), "again")}).empty());
  deliverQueuedEvents();
  EXPECT_EQ(title("T1"), "first");
  EXPECT_EQ(loggedOps(*replica), 3);
  EXPECT_EQ(listener.received, QStringList{"OP1"});
}

// One page of two ops, A then B, on the same row. `applied` lists the letters expected to win, in
// page order, and `finalTitle` is the letter of the op whose row remains.
struct PairCase {
  const char *name;
  HlcVersion first;
  HlcVersion second;
  QStringList applied;
  QString finalTitle;
};

TEST_F(ReplicaApplyTest, APageOfTwoVersionsOfOneRowKeepsTheGreater) {
  const std::vector<PairCase> cases = {
      {"older first", {startMs, 0, otherDevice}, {startMs + 1, 0, otherDevice}, {"A", "B"}, "B"},
      {"newer first", {startMs + 1, 0, otherDevice}, {startMs, 0, otherDevice}, {"A"}, "A"},
      {"counter decides", {startMs, 2, otherDevice}, {startMs, 1, otherDevice}, {"A"}, "A"},
      {"device decides", {startMs, 0, "0000000a"}, {startMs, 0, "0000000b"}, {"A", "B"}, "B"},
  };
  for (const PairCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one replica, so the name serves as task id and as suffix of the op ids:
    // "older first" gives the op "Aolder first". Names must therefore be unique.
    const QString task = QString::fromLatin1(c.name);
    ChangeListener listener(*replica);
    const auto applied = replica->applyRemote(
        {taskOp("A" + task, task, c.first, "A"), taskOp("B" + task, task, c.second, "B")});
    deliverQueuedEvents();
    QStringList expected;
    for (const QString &id : c.applied)
      expected << id + task;
    EXPECT_EQ(opIds(applied), expected);
    EXPECT_EQ(listener.received, expected);
    EXPECT_EQ(title(task), c.finalTitle);
    // The loser is counted too: both ops of the page are in the log whichever of them won.
    EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM op_log WHERE entity_id = ?", {task}), 2);
  }
}

TEST_F(ReplicaApplyTest, TheAppliedOperationsComeBackWholeAndInOrderAroundSkippedOnes) {
  ASSERT_TRUE(replica->appendOp(taskOp("OP0", "T0", at(10, 0, localDevice), "local")));
  // OP0 is skipped as a known id, OP2 loses to OP1 of the same page (0 against 1 ms), and OP4
  // loses to the stored row (5 against 10 ms). OP1, OP3 and OP5 remain.
  const auto applied = replica->applyRemote(
      {taskOp("OP0", "T0", at(10, 0, localDevice), "known"), taskOp("OP1", "T1", at(1), "first"),
       taskOp("OP2", "T1", at(0), "older"), taskOp("OP3", "T2", at(0), "second"),
       taskOp("OP4", "T0", at(5), "behind the local row"), taskOp("OP5", "T3", at(0), "third")});
  EXPECT_EQ(opIds(applied), (QStringList{"OP1", "OP3", "OP5"}));
  // The titles show that the returned ops still carry their payloads and have not been emptied by
  // the write.
  QStringList titles;
  for (const Op &op : applied)
    titles << QString::fromStdString(op.payload.value("title", std::string()));
  EXPECT_EQ(titles, (QStringList{"first", "second", "third"}));
  // OP0 once, from the local append, and OP1 to OP5 from the page.
  EXPECT_EQ(loggedOps(*replica), 6);
}

TEST_F(ReplicaApplyTest, RowsWithTwoPartKeysMergeByTheirOwnKey) {
  auto like = [&](const QString &taskId, const QString &memberId, bool liked, const HlcVersion &version) {
    TaskLikeRow row;
    row.taskId = taskId, row.memberId = memberId, row.liked = liked;
    row.setVersion(version.stamp(), version.deviceId);
    return opOf(row, OpType::setLike, newUlid());
  };
  // M2's like at 0 ms must be applied although M1's at 1 ms came earlier for the same task; a
  // merge by task id alone would drop it. For M1 the op at 0 loses and the one at 2 wins, so three
  // ops apply and two rows remain, M1's with liked at 0.
  const auto applied = replica->applyRemote({like("T1", "M1", true, at(1)), like("T1", "M2", true, at(0)),
                                             like("T1", "M1", false, at(0)), like("T1", "M1", false, at(2))});
  EXPECT_EQ(applied.size(), 3u);
  EXPECT_EQ(scalar(*replica, "SELECT liked FROM task_like WHERE task_id = 'T1' AND member_id = 'M1'"), 0);
  EXPECT_EQ(scalar(*replica, "SELECT hlc_ms FROM task_like WHERE member_id = 'M1'"), startMs + 2);
  EXPECT_EQ(rowCount("task_like"), 2);
}

TEST_F(ReplicaApplyTest, APulledOperationOlderThanTheRowIsLoggedOnly) {
  ASSERT_TRUE(replica->appendOp(taskOp("OP1", "T1", at(10, 0, localDevice), "local")));
  // Connected after the local append, so that op's notification does not reach it even though it
  // has not been delivered yet. An empty list then means the pulled op announced nothing.
  ChangeListener listener(*replica);
  EXPECT_TRUE(replica->applyRemote({taskOp("OP2", "T1", at(5), "remote")}).empty());
  deliverQueuedEvents();
  EXPECT_EQ(title("T1"), "local");
  EXPECT_EQ(loggedOps(*replica), 2);
  EXPECT_TRUE(listener.received.isEmpty());
}

// The losing rule holds for local ops as well: the stored row is 60 seconds ahead, so appendOp
// logs OP2, returns false and leaves the title alone.
TEST_F(ReplicaApplyTest, ALocalChangeStampedBelowTheStoredRowIsLoggedButNotWritten) {
  ASSERT_TRUE(replica->applyRemote({taskOp("OP1", "T1", at(60'000), "remote")}).size() == 1);
  EXPECT_FALSE(replica->appendOp(taskOp("OP2", "T1", at(0, 0, localDevice), "hand-made stamp")));
  EXPECT_EQ(title("T1"), "remote");
  EXPECT_EQ(loggedOps(*replica), 2);
}

// The failing op sits between two good ones, so OP1 must be rolled back and OP3 never reached.
// Log, task table, meta and listeners must all look as if the page had not come, which also lets
// the second case start from an empty replica.
TEST_F(ReplicaApplyTest, AFailingOperationLeavesNothingOfItsPage) {
  Op unknown = taskOp("OP2", "T2", at(1));
  unknown.opType = "rename_everything";
  Op unreadable = taskOp("OP2", "T2", at(1));
  unreadable.payload.erase("title");
  struct Case {
    const char *name;
    Op failing;
    QString message;
  };
  // A case with a message expects a StateError with that text; the case without one expects a
  // TypeFailure, raised when the row is read from a payload that lacks its title.
  const std::vector<Case> cases = {
      {"unknown op type", unknown, "Неизвестный тип операции: rename_everything"},
      {"unreadable payload", unreadable, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChangeListener listener(*replica);
    try {
      replica->applyRemote({taskOp("OP1", "T1", at(0)), c.failing, taskOp("OP3", "T3", at(2))},
                           {{QStringLiteral("cursor"), QStringLiteral("7")}});
      ADD_FAILURE() << "the page was applied";
    } catch (const StateError &error) {
      EXPECT_EQ(error.message(), c.message);
    } catch (const TypeFailure &) {
      EXPECT_TRUE(c.message.isEmpty()) << "a type failure instead of a state error";
    }
    // The same op must be refused by the local path too. Both kinds of failure have to be
    // catchable as OstrelError.
    EXPECT_THROW(replica->appendOp(c.failing), OstrelError);
    deliverQueuedEvents();
    EXPECT_EQ(loggedOps(*replica), 0);
    EXPECT_EQ(rowCount("task"), 0);
    EXPECT_EQ(replica->getMeta(QStringLiteral("cursor")), std::nullopt);
    EXPECT_TRUE(listener.received.isEmpty());
  }
  // The replica is usable afterwards: no transaction was left open.
  EXPECT_TRUE(replica->appendOp(taskOp("OP4", "T4", at(3, 0, localDevice))));
  // A page that applies writes its meta, also when none of its ops changes a row.
  const Op pulled = taskOp("OP5", "T5", at(4));
  // The first round brings OP5 as new with cursor 8. The second repeats it with cursor 9: the op
  // is already known, nothing is applied, and the cursor still has to move.
  for (const QString &cursor : {QStringLiteral("8"), QStringLiteral("9")}) {
    replica->applyRemote({pulled}, {{QStringLiteral("cursor"), cursor}});
    EXPECT_EQ(replica->getMeta(QStringLiteral("cursor")), cursor);
  }
}

TEST_F(ReplicaApplyTest, AnEmptyPageTouchesNothing) {
  const HlcStamp before = replica->clock().state();
  ChangeListener listener(*replica);
  EXPECT_TRUE(replica->applyRemote({}).empty());
  deliverQueuedEvents();
  EXPECT_EQ(replica->clock().state(), before);
  EXPECT_TRUE(listener.received.isEmpty());
}

// Both ops count, including the second, which loses on its row: its counter 9 belongs to an
// earlier millisecond and does not carry over, but receiving it still advances the clock by one.
TEST_F(ReplicaApplyTest, EveryStampOfAPageReachesTheClock) {
  replica->applyRemote({taskOp("OP1", "T1", at(10'000, 4)), taskOp("OP2", "T1", at(5'000, 9))});
  // (10 s, 5) after the first stamp, (10 s, 6) after the second, then the tick.
  EXPECT_EQ(replica->clock().tick(), (HlcStamp{startMs + 10'000, 7}));
}

TEST_F(ReplicaApplyTest, ACommentWithoutCreationValuesStoresItsVersionAsThem) {
  CommentRow comment;
  comment.id = "C1", comment.taskId = "T1", comment.authorId = actor, comment.message = "m",
  comment.createdAt = 1;
  comment.setVersion({startMs, 3}, otherDevice);
  Op op = opOf(comment, OpType::upsertComment, "OP1");
  // Without these keys the op's own version must fill the columns: startMs, counter 3 and
  // otherDevice.
  for (const char *key : {"created_hlc_ms", "created_hlc_counter", "created_device_id"})
    op.payload.erase(key);
  ASSERT_EQ(replica->applyRemote({op}).size(), 1u);
  const auto stored =
      replica->selectOne("SELECT created_hlc_ms, created_hlc_counter, created_device_id FROM comment",
                         [](const Json &row) { return row; });
  EXPECT_EQ(
      stored,
      (Json{{"created_hlc_ms", startMs}, {"created_hlc_counter", 3}, {"created_device_id", "0000000b"}}));
}

// An op states its entity id and version beside the payload, and the row inside states them again.
// Each case alters one outer value so that the two disagree. A pulled page survives this with a
// warning and a log entry; a local append throws and logs nothing.
TEST_F(ReplicaApplyTest, APulledOperationWhoseRowDoesNotMatchItIsLoggedNotApplied) {
  struct Case {
    const char *name;
    std::function<void(Op &)> spoil;
  };
  const std::vector<Case> cases = {
      {"other entity id", [](Op &op) { op.entityId = "T9"; }},
      {"other milliseconds", [](Op &op) { op.hlcMs += 1'000; }},
      {"other counter", [](Op &op) { op.hlcCounter += 1; }},
      {"other device", [](Op &op) { op.deviceId = "0000000f"; }},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString task = QStringLiteral("T%1").arg(++n);
    Op spoiled = taskOp("bad" + task, task, at(0));
    c.spoil(spoiled);
    WarningCapture warnings;
    // The good op after the spoiled one must still apply: a mismatch skips one op, while the
    // failures in the test above drop the whole page.
    const auto applied = replica->applyRemote({spoiled, taskOp("good" + task, "other" + task, at(0))});
    EXPECT_EQ(opIds(applied), QStringList{"good" + task});
    EXPECT_FALSE(storedTask(*replica, task).has_value());
    // Neither the row's id nor the id the op claims may have gained a task; the two differ only in
    // the first case.
    EXPECT_FALSE(storedTask(*replica, spoiled.entityId).has_value());
    EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM op_log WHERE op_id = ?", {spoiled.opId}), 1);
    ASSERT_EQ(WarningCapture::lines().size(), 1);
    EXPECT_TRUE(WarningCapture::lines().front().startsWith("replica: " + spoiled.toString()))
        << WarningCapture::lines().front().toStdString();

    // Local operations are built from their rows; a mismatch is refused whole.
    Op local = taskOp("local" + task, "local" + task, at(0, 0, localDevice));
    c.spoil(local);
    EXPECT_THROW(replica->appendOp(local), StateError);
    EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM op_log WHERE op_id = ?", {local.opId}), 0);
  }
}

TEST_F(ReplicaApplyTest, ChangesArriveAfterTheCallInOrderOnlyForListenersConnectedAtTheEmit) {
  ChangeListener early(*replica);
  std::vector<int> autocommitAtEmit;
  // Connected without a context object, so the lambda runs inside the emit, unlike the queued
  // listeners. SQLite reports autocommit as 1 only outside a transaction, which makes the recorded
  // value tell whether the commit had happened.
  QObject::connect(replica.get(), &Replica::changesApplied,
                   [&] { autocommitAtEmit.push_back(sqlite3_get_autocommit(replica->db().handle())); });

  const auto applied = replica->applyRemote({taskOp("OP1", "T1", at(0)), taskOp("OP2", "T2", at(0))});
  ASSERT_EQ(applied.size(), 2u);
  ASSERT_TRUE(replica->appendOp(taskOp("OP3", "T3", at(1, 0, localDevice))));
  EXPECT_TRUE(early.received.isEmpty()) << "delivered inside the call";
  // Connected after the emits but before delivery, so it tells the two moments apart: it must miss
  // OP1 to OP3 and get OP4 below.
  ChangeListener late(*replica);
  deliverQueuedEvents();

  EXPECT_EQ(early.received, (QStringList{"OP1", "OP2", "OP3"}));
  // One notification per write: the page, then the local op.
  EXPECT_EQ(early.batchSizes, (std::vector<qsizetype>{2, 1}));
  EXPECT_TRUE(late.received.isEmpty());
  // Every notification was emitted after its transaction had committed.
  EXPECT_EQ(autocommitAtEmit, (std::vector<int>{1, 1}));

  ASSERT_TRUE(replica->appendOp(taskOp("OP4", "T4", at(2, 0, localDevice))));
  deliverQueuedEvents();
  EXPECT_EQ(late.received, QStringList{"OP4"});
}

// Of 500 ops 50 lose, so each of the two listeners should get a single batch of 450.
TEST_F(ReplicaApplyTest, APulledPageReachesEachListenerAsOneNotificationOfItsWinnersInOrder) {
  ChangeListener first(*replica);
  ChangeListener second(*replica);
  std::vector<Op> page;
  QStringList winners;
  for (int i = 0; i < 500; ++i) {
    // Zero-padded to three digits, as in OP007.
    const QString id = QStringLiteral("OP%1").arg(i, 3, 10, QLatin1Char('0'));
    // Every tenth op is older than the one before it on the same task, so it loses.
    const bool loses = i % 10 == 9;
    // For i = 8 the op is on T8 at 9 ms; for i = 9 it is on T8 again at 0 ms and loses.
    page.push_back(taskOp(id, QStringLiteral("T%1").arg(loses ? i - 1 : i), at(loses ? 0 : 1 + i)));
    if (!loses)
      winners << id;
  }
  ASSERT_EQ(replica->applyRemote(page).size(), size_t(winners.size()));
  deliverQueuedEvents();

  for (const ChangeListener *listener : {&first, &second}) {
    EXPECT_EQ(listener->batchSizes, std::vector<qsizetype>{winners.size()});
    EXPECT_EQ(listener->received, winners);
  }
}

} // namespace
} // namespace ostrel::test
