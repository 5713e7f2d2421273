/*
 * Drives the owner's LocalOstrel over a database in a temporary folder and checks both the rows it
 * reads back and the operations it adds to the log. Rows from elsewhere are applied as pulled
 * operations, then a call is made, and the growth of opCount() tells whether it wrote anything.
 * Unread state depends on the clock: the epoch has to be fixed and the clock advanced before rows
 * that should count as unread are created. The ensureOwner tests open further replicas, because
 * the fixture's own already has an owner.
 */
#include "local_ostrel_fixture.h"

#include "support/run_task.h"

namespace ostrel::test {
namespace {

const QString ann = QStringLiteral("M-ann");
const QString p1 = QStringLiteral("P1");
// Rows stamped after this step lie after the unread epoch.
constexpr qint64 afterEpochMs = 10;

class LocalOstrelDevice : public LocalOstrelFixture {
protected:
  void SetUp() override {
    // The base opens the replica and creates the owner, which the lines below need.
    LocalOstrelFixture::SetUp();
    addMember(ann, QStringLiteral("Анна"));
    addProject(p1, QStringLiteral("ABC"), {ownerMemberId, ann});
    owner = api();
  }

  // A task of ann's, made after the epoch.
  TaskRow addNewTask(const QString &id, const QString &projectId = p1,
                     const QString &status = QStringLiteral("open")) {
    // The id doubles as the title, and each task gets number 1, so tests tell tasks apart by id
    // alone.
    TaskRow task = taskRow(id, projectId, 1, id);
    task.authorId = ann;
    task.status = status;
    // Replaces the startMs that taskRow() sets; without this a task added after startEpoch() would
    // still date from before the epoch.
    task.createdAt = clock.nowMs();
    return remote(task, OpType::upsertTask);
  }

  // Fixes the epoch now and moves the clock past it.
  void startEpoch() {
    // Called for its effect, so the returned value is dropped.
    owner->unreadEpoch();
    clock.advance(afterEpochMs);
  }

  // Has neither members nor owner meta, since the fixture's SetUp fills just its own replica. It
  // shares the device id and the clock with that one.
  std::unique_ptr<Replica> freshReplica() {
    return Replica::open(dir.filePath(QStringLiteral("fresh.db")), localDevice, clock);
  }

  // Built from *replica. As a member of the derived class it is destroyed before the base's
  // replica.
  std::unique_ptr<LocalOstrel> owner;
};

TEST_F(LocalOstrelDevice, HeartbeatsAndCommandsAreWrittenWithoutABase) {
  owner->setDevice(std::nullopt, false, QStringLiteral("Ноутбук"));
  EXPECT_EQ(lastOp().opType, "set_device");
  EXPECT_EQ(baseOf(lastOp()), std::nullopt);
  std::vector<DeviceRow> devices = owner->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, localDevice);
  EXPECT_EQ(devices[0].platform, "windows");
  EXPECT_EQ(devices[0].name, "Ноутбук");
  EXPECT_FALSE(devices[0].caffeine);
  EXPECT_EQ(devices[0].battery, std::nullopt);
  // Exact equality holds because the manual clock has not moved since the call.
  EXPECT_EQ(devices[0].hlcMs, clock.nowMs());

  owner->setDevice(55, true, QStringLiteral("Ноутбук"));
  devices = owner->devices();
  // The second heartbeat updates the device's row instead of adding another.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].caffeine);
  EXPECT_EQ(devices[0].battery, 55);

  owner->sendDeviceCmd(otherDevice, QStringLiteral("caffeine_on"));
  const Op op = lastOp();
  EXPECT_EQ(op.opType, "device_cmd");
  EXPECT_EQ(baseOf(op), std::nullopt);
  const std::vector<DeviceCmdRow> commands = replica->deviceCmdsFor(otherDevice, QString());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].id, op.entityId);
  EXPECT_EQ(commands[0].kind, "caffeine_on");
  EXPECT_EQ(commands[0].payload, "");
}

// Four tasks must cause no write, each for its own reason: T-before predates the epoch, T-mine was
// written by the actor, T-opened already has a pulled read row, and T-unknown has no row at all.
TEST_F(LocalOstrelDevice, MarkTaskReadWritesOnlyForANeverOpenedTask) {
  addNewTask(QStringLiteral("T-before"));
  startEpoch();
  TaskRow mine = taskRow(QStringLiteral("T-mine"), p1, 2);
  // taskRow() makes the owner the author but dates the task startMs. With that date the task would
  // be skipped for its age, and the authorship rule would go untested.
  mine.createdAt = clock.nowMs();
  remote(mine, OpType::upsertTask);
  addNewTask(QStringLiteral("T-opened"));
  TaskReadRow opened;
  opened.taskId = QStringLiteral("T-opened");
  remote(opened, OpType::markTaskRead);
  addNewTask(QStringLiteral("T-new"));
  // Taken after the pulled rows are in, so that any later growth comes from the owner's calls.
  const qint64 before = opCount();

  for (const char *id : {"T-before", "T-mine", "T-opened", "T-unknown"})
    owner->markTaskRead(p1, QString::fromLatin1(id));
  EXPECT_EQ(opCount(), before);

  owner->markTaskRead(p1, QStringLiteral("T-new"));
  // The repeat finds the task already read, so the two calls log one operation.
  owner->markTaskRead(p1, QStringLiteral("T-new"));
  EXPECT_EQ(opCount(), before + 1);
  const Op op = lastOp();
  EXPECT_EQ(op.opType, "mark_task_read");
  EXPECT_EQ(op.entityId, "T-new");
  EXPECT_EQ(baseOf(op), std::nullopt);
}

TEST_F(LocalOstrelDevice, MarkTaskCommentsReadWritesTheCommentMarkerOnlyWhenSomethingIsUnread) {
  // The owner belongs to P2 as well, so the zero expected for it below comes from T1 lying in
  // another project, not from a missing membership.
  addProject(QStringLiteral("P2"), QStringLiteral("QQ"));
  startEpoch();
  const TaskRow task = addNewTask(QStringLiteral("T1"));
  const qint64 quiet = opCount();
  // The task itself is new and unread, but it has no comments, so there is nothing to mark.
  owner->markTaskCommentsRead(p1, task.id);
  EXPECT_EQ(opCount(), quiet);

  addComment(QStringLiteral("C1"), task.id, QStringLiteral("Посмотри"), ann);
  addComment(QStringLiteral("C2"), task.id, QStringLiteral("Моё"), ownerMemberId);
  const qint64 before = opCount();
  // C1 by ann counts and C2 by the owner does not, which gives 1 out of two comments.
  EXPECT_EQ(owner->unreadCommentsOf(p1, task.id), 1);
  EXPECT_EQ(owner->unreadCommentsOf(QStringLiteral("P2"), task.id), 0);

  owner->markTaskCommentsRead(p1, task.id);
  owner->markTaskCommentsRead(p1, task.id);
  EXPECT_EQ(opCount(), before + 1);
  // The comment marker's id is the task id plus "#c", which keeps it apart from the marker of the
  // task itself, whose entity id is the bare task id.
  EXPECT_EQ(lastOp().entityId, "T1#c");
  EXPECT_EQ(baseOf(lastOp()), std::nullopt);
  EXPECT_EQ(owner->unreadCommentsOf(p1, task.id), 0);
}

TEST_F(LocalOstrelDevice, CountersCountTheActorsUnreadTasksAndMentions) {
  // Ann is the sole member, so the owner is outside this project.
  addProject(QStringLiteral("P-foreign"), QStringLiteral("FF"), {ann});
  startEpoch();
  addNewTask(QStringLiteral("T-open"));
  addNewTask(QStringLiteral("T-closed"), p1, QStringLiteral("closed"));
  addNewTask(QStringLiteral("T-declined"), p1, QStringLiteral("declined"));
  addNewTask(QStringLiteral("T-foreign"), QStringLiteral("P-foreign"));
  // The mentions match the owner's name as the fixture sets it; renaming that member there would
  // break them.
  addComment(QStringLiteral("C1"), QStringLiteral("T-open"), QStringLiteral("@Владелец, глянь"), ann);
  addComment(QStringLiteral("C2"), QStringLiteral("T-open"), QStringLiteral("И ещё @Владелец"), ann);
  addComment(QStringLiteral("C3"), QStringLiteral("T-foreign"), QStringLiteral("@Владелец тут"), ann);

  // Open, closed and declined tasks all count as unread, which makes 3; the archive count below
  // takes the closed and declined ones, which makes 2.
  EXPECT_EQ(owner->unreadTaskCount(p1), 3);
  EXPECT_EQ(owner->unreadArchiveCount(p1), 2);
  // Only the account's projects add to the total.
  EXPECT_EQ(owner->unreadTotal(), 3);
  EXPECT_EQ(owner->unreadTaskCount(QStringLiteral("P-foreign")), 1);
  // Tasks, not comments.
  EXPECT_EQ(owner->unreadMentionCount(p1), 1);
  EXPECT_TRUE(owner->hasUnreadMention(p1, QStringLiteral("T-open")));
  EXPECT_FALSE(owner->hasUnreadMention(p1, QStringLiteral("T-closed")));
  // C3 does mention the owner in T-foreign, but that task is not in p1.
  EXPECT_FALSE(owner->hasUnreadMention(p1, QStringLiteral("T-foreign")));
}

// Neither T1 nor C1 exists here as a row: an attachment is recorded from the ids alone.
TEST_F(LocalOstrelDevice, AttachmentsAreRecordedAndTombstonedOnce) {
  owner->attachUploaded(QStringLiteral("A1"), QStringLiteral("T1"), QStringLiteral("C1"),
                        QStringLiteral("a.txt"), QStringLiteral("text/plain"), 12, QStringLiteral("abc123"));
  owner->attachUploaded(QStringLiteral("A2"), QStringLiteral("T1"), std::nullopt, QStringLiteral("b.bin"),
                        std::nullopt, 0);
  EXPECT_EQ(lastOp().opType, "upsert_attachment");
  EXPECT_EQ(baseOf(lastOp()), std::nullopt);
  // Read before the deletion, because its version is what the delete operation must name as its
  // base.
  const AttachmentRow first = replica->attachment(QStringLiteral("A1")).value();
  EXPECT_EQ(first.taskId, "T1");
  EXPECT_EQ(first.commentId, "C1");
  EXPECT_EQ(first.name, "a.txt");
  EXPECT_EQ(first.mime, "text/plain");
  EXPECT_EQ(first.size, 12);
  EXPECT_EQ(first.sha256, "abc123");
  EXPECT_FALSE(first.deleted);
  const AttachmentRow second = replica->attachment(QStringLiteral("A2")).value();
  EXPECT_EQ(second.commentId, std::nullopt);
  EXPECT_EQ(second.mime, std::nullopt);
  EXPECT_EQ(second.sha256, std::nullopt);

  const qint64 before = opCount();
  owner->deleteAttachment(QStringLiteral("A1"));
  owner->deleteAttachment(QStringLiteral("A1"));
  owner->deleteAttachment(QStringLiteral("A-none"));
  // Three calls log one operation: the second finds A1 already deleted, and A-none has no row.
  EXPECT_EQ(opCount(), before + 1);
  const Op op = opsAfter(before).front();
  EXPECT_EQ(op.opType, "delete_attachment");
  EXPECT_EQ(baseOf(op), first.version());
  const AttachmentRow tombstone = replica->attachment(QStringLiteral("A1")).value();
  EXPECT_TRUE(tombstone.deleted);
  EXPECT_EQ(tombstone.name, "a.txt");
  EXPECT_EQ(tombstone.sha256, "abc123");
}

TEST_F(LocalOstrelDevice, EnsureOwnerKeepsAKnownOwnerAndOtherwiseAppendsItsOwnMember) {
  const qint64 before = opCount();
  EXPECT_EQ(runTask(ensureOwner(*replica, QStringLiteral("me@example.com"))), ownerMemberId);
  EXPECT_EQ(runTask(ensureOwnerFromJournal(*replica, QStringLiteral("me@example.com"))), ownerMemberId);
  EXPECT_EQ(opCount(), before);
  // With a known owner the email passed in is ignored, not stored.
  EXPECT_EQ(replica->getMeta(QStringLiteral("owner_email")), std::nullopt);

  const std::unique_ptr<Replica> fresh = freshReplica();
  const QString id = runTask(ensureOwner(*fresh, QStringLiteral("me@example.com")));
  EXPECT_EQ(runTask(ensureOwner(*fresh, std::nullopt)), id);
  EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_member_id")), id);
  EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_email")), "me@example.com");
  // Reads the log directly, since opCount() and opsAfter() look at the fixture's replica and not
  // at this one.
  const std::vector<Op> ops = fresh->selectRows("SELECT payload FROM op_log", [](const Json &row) {
    return Op::fromLogJson(Json::parse(row.at("payload").get<std::string>()));
  });
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].opType, "set_member");
  // The new member is the author of the very operation that creates it.
  EXPECT_EQ(ops[0].actorId, id);
  EXPECT_NE(ops[0].opId, id);
  EXPECT_EQ(baseOf(ops[0]), std::nullopt);
  const MemberRow member = fresh->member(id).value();
  EXPECT_EQ(member.kind, "human");
  EXPECT_EQ(member.name, "Я");
  // The email goes to the local meta and stays out of the member row, and so out of the logged
  // operation.
  EXPECT_EQ(member.email, std::nullopt);
  EXPECT_TRUE(member.isOwner);
  EXPECT_FALSE(member.deleted);
}

TEST_F(LocalOstrelDevice, AnOwnerWhoseMetaFailsToBeWrittenIsNotMadeEither) {
  const std::unique_ptr<Replica> fresh = freshReplica();
  // The pattern covers both owner_member_id and owner_email.
  failMetaWrites(*fresh, "owner_%");
  EXPECT_ANY_THROW(runTask(ensureOwner(*fresh, QStringLiteral("me@example.com"))));
  mendMetaWrites(*fresh);
  // The member must be gone along with its meta. A member left behind without meta would show up
  // here as an owner.
  EXPECT_EQ(fresh->ownerMemberFromJournal(), std::nullopt);
  const QString id = runTask(ensureOwnerFromJournal(*fresh, QStringLiteral("me@example.com")));
  EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_email")), "me@example.com");
  // One member after the retry shows that the failed attempt left no second one.
  EXPECT_EQ(fresh->selectOne("SELECT COUNT(*) AS n FROM member", [](const Json &row) { return row.at("n"); }),
            Json(1));
  EXPECT_TRUE(fresh->member(id)->isOwner);
}

TEST_F(LocalOstrelDevice, EnsureOwnerFromJournalLearnsTheNewestPulledOwner) {
  const std::unique_ptr<Replica> fresh = freshReplica();
  // remote() does not fit here: it picks the version itself and writes to the fixture's replica.
  const auto pulledOwner = [&](const QString &id, const HlcVersion &version) {
    MemberRow member = memberRow(id, QStringLiteral("Я"));
    member.isOwner = true;
    member.setVersion(version.stamp(), version.deviceId);
    fresh->applyRemote({OpFromRow::toOp(member, QLatin1String(OpType::setMember), id, newUlid())});
  };
  // Both versions share the same millisecond, so counter 2 beats counter 1. The newer one is
  // applied first, so simply taking the last arrival would give the wrong owner.
  pulledOwner(QStringLiteral("M-newer"), {startMs, 2, otherDevice});
  pulledOwner(QStringLiteral("M-older"), {startMs, 1, QStringLiteral("zzz")});

  EXPECT_EQ(runTask(ensureOwnerFromJournal(*fresh, QStringLiteral("me@example.com"))), "M-newer");
  EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_member_id")), "M-newer");
  EXPECT_EQ(fresh->getMeta(QStringLiteral("owner_email")), "me@example.com");
  // Losing the choice does not clear the older member's owner flag.
  EXPECT_EQ(fresh->member(QStringLiteral("M-older"))->isOwner, true);

  // A replica without any owner row gets a new owner.
  const std::unique_ptr<Replica> empty =
      Replica::open(dir.filePath(QStringLiteral("empty.db")), localDevice, clock);
  const QString made = runTask(ensureOwnerFromJournal(*empty, std::nullopt));
  EXPECT_TRUE(empty->member(made)->isOwner);
  EXPECT_EQ(empty->getMeta(QStringLiteral("owner_email")), std::nullopt);
}

} // namespace
} // namespace ostrel::test
