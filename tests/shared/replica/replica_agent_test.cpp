/*
 * Checks the Replica queries that serve an agent: its inbox, mentions, assignments and drafts, the
 * commands for a device, and who the owner is. The fixture opens a replica and fills it through
 * appendOp, so the queries see rows that came in as ops with versions and actors. SetUp creates an
 * owner, a bot with a role in P1 and a second agent; the tests add rows and compare the returned
 * ids. Several queries take a version as a watermark and return only what is newer, which makes
 * the order of writes part of each such test.
 */
#include "replica_fixture.h"

#include "../model/test_printers.h"

namespace ostrel::test {
namespace {

const QString bot = QStringLiteral("B1");
const QString other = QStringLiteral("M2");
// Marks an unfinished answer of the bot; the draft query looks for it at the start of a comment.
const QString progressMarker = QStringLiteral("⏳ Готовлю ответ…");

template <typename Rows> QStringList idsOf(const Rows &rows) {
  QStringList ids;
  for (const auto &row : rows)
    ids << row.id;
  return ids;
}

// A workspace written op by op; every write gets the next version, so the
// order of writes is the order of versions.
class ReplicaAgentTest : public ReplicaFixture {
protected:
  // These writes use up the first versions. The roles matter as well: the bot's live role in P1 is
  // what makes mentions there visible to it.
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
    writeMember(actor, true);
    writeMember(bot, false);
    writeMember(other, false);
    writeRole("P1", bot);
  }

  // The counter stays 0 and the millisecond grows by one per call, so a later write is newer
  // whichever device is passed.
  HlcVersion next(const QString &device = otherDevice) { return {startMs + ++m_tick, 0, device}; }

  // Appends `row` under `opType` by `actorId`, based on `base` when given.
  Op write(VersionedRow &row, const char *opType, const QString &actorId = actor,
           std::optional<HlcVersion> base = std::nullopt, const QString &device = otherDevice) {
    const HlcVersion version = next(device);
    // Stamps the caller's row in place, so afterwards row.version() is the stored version. edit()
    // and the watermark tests rely on this.
    row.setVersion(version.stamp(), version.deviceId);
    const Op op = OpFromRow::toOp(row, QLatin1String(opType), actorId, newUlid(), base);
    // Checked here so that a rejected op fails at the write itself rather than as a puzzling query
    // result later.
    EXPECT_TRUE(replica->appendOp(op)) << op.toString().toStdString();
    return op;
  }
  // Writing an id again is how a member is changed or deleted: the newer version replaces the row,
  // and a deletion keeps it with the deleted flag set.
  MemberRow writeMember(const QString &id, bool owner, bool deleted = false) {
    MemberRow member;
    member.id = id, member.kind = owner ? "human" : "agent", member.name = id;
    member.isOwner = owner, member.deleted = deleted;
    write(member, OpType::setMember);
    return member;
  }
  void writeRole(const QString &projectId, const QString &memberId, bool deleted = false) {
    ProjectMemberRow role;
    role.projectId = projectId, role.memberId = memberId, role.role = "member", role.deleted = deleted;
    write(role, OpType::setProjectMember);
  }
  // The op has no base, so the task counts as newly created, by default by the owner.
  TaskRow writeTask(const QString &id, const std::optional<QString> &performer,
                    const QString &projectId = "P1", const QString &actorId = actor) {
    TaskRow task = taskRow(id, {});
    task.projectId = projectId, task.performerId = performer;
    write(task, OpType::upsertTask, actorId);
    return task;
  }
  // A later version of `task`, based on its stored one.
  void edit(TaskRow &task, const QString &actorId = actor) {
    // Must be read before write(), which overwrites the row's version; otherwise the op would name
    // itself as its own base.
    const HlcVersion base = task.version();
    write(task, OpType::upsertTask, actorId, base);
  }
  // The author is also the op's actor. A deleted comment goes out under the delete op type but
  // still carries the whole row.
  CommentRow writeComment(const QString &id, const QString &taskId, const QString &author,
                          const QString &message = "Сделай", bool deleted = false) {
    CommentRow comment;
    comment.id = id, comment.taskId = taskId, comment.authorId = author, comment.message = message;
    comment.createdAt = startMs, comment.deleted = deleted;
    write(comment, deleted ? OpType::deleteComment : OpType::upsertComment, author);
    return comment;
  }
  AttachmentRow writeFile(const QString &id, const QString &taskId, const std::optional<QString> &commentId,
                          bool deleted = false) {
    AttachmentRow file;
    file.id = id, file.taskId = taskId, file.commentId = commentId, file.name = id + ".txt", file.size = 1;
    file.deleted = deleted;
    write(file, deleted ? OpType::deleteAttachment : OpType::upsertAttachment);
    return file;
  }
  // The sender is recorded only as the op's actor, not in the row, and deviceCmdFromOwner depends
  // on that actor.
  DeviceCmdRow writeCommand(const QString &id, const QString &target, const QString &sender = actor) {
    DeviceCmdRow command;
    command.id = id, command.targetDeviceId = target, command.kind = "run_stop", command.payload = "T1";
    write(command, OpType::deviceCmd, sender);
    return command;
  }
  QStringList assignments() { return idsOf(replica->agentAssignments(bot)); }

  std::unique_ptr<Replica> replica;

private:
  qint64 m_tick = 0;
};

TEST_F(ReplicaAgentTest, InboxCommentsAreTheOwnersLiveCommentsOnTheBotsTasksByVersion) {
  writeTask("T1", bot);
  TaskRow deletedTask = writeTask("T2", bot);
  writeTask("T3", other);
  // C1 and C5 qualify. The others fail one condition each: C2 has the wrong author, C3 is on
  // another performer's task and C4 is deleted.
  const CommentRow first = writeComment("C1", "T1", actor);
  writeComment("C2", "T1", other);
  writeComment("C3", "T3", actor);
  writeComment("C4", "T1", actor, "gone", true);
  const CommentRow fifth = writeComment("C5", "T2", actor);
  deletedTask.deleted = true;
  edit(deletedTask);

  EXPECT_EQ(idsOf(replica->agentInboxComments(bot, actor, std::nullopt)), (QStringList{"C1", "C5"}))
      << "the task's own deleted flag is not tested";
  EXPECT_EQ(idsOf(replica->agentInboxComments(bot, actor, first.version())), QStringList{"C5"});

  // The edit gives C1 a version above C5's, so a reader whose watermark already covers both sees
  // C1 again. Delivery goes by version, not by comment id.
  CommentRow edited = first;
  edited.message = "Сделай иначе";
  write(edited, OpType::upsertComment);
  EXPECT_EQ(idsOf(replica->agentInboxComments(bot, actor, fifth.version())), QStringList{"C1"})
      << "an edit of a delivered comment delivers it again";
}

TEST_F(ReplicaAgentTest, TheWatermarkIsStrictlyExclusive) {
  writeTask("T1", bot);
  CommentRow comment;
  comment.id = "C1", comment.taskId = "T1", comment.authorId = actor, comment.message = "m";
  // Set by hand instead of through write() because the cases need a counter above 0 to have a
  // lower one to compare with.
  comment.setVersion({startMs + 100, 3}, otherDevice);
  ASSERT_TRUE(replica->appendOp(opOf(comment, OpType::upsertComment, newUlid())));

  struct Case {
    HlcVersion watermark;
    bool returned;
  };
  // The watermark is compared as a full version: millisecond, then counter, then device id. The
  // last case shows the order, as neither the greater counter nor the greater device id makes up
  // for the earlier millisecond.
  const Case cases[] = {
      {{startMs + 100, 3, otherDevice}, false}, // equal
      {{startMs + 100, 2, otherDevice}, true},  // lower counter, same ms
      {{startMs + 100, 3, "0000000a"}, true},   // same stamp, smaller device id
      {{startMs + 100, 3, "0000000c"}, false},  // same stamp, greater device id
      {{startMs + 99, 9, "zzzzzzzz"}, true},    // earlier ms
  };
  for (const Case &c : cases)
    EXPECT_EQ(replica->agentInboxComments(bot, actor, c.watermark).size(), c.returned ? 1u : 0u)
        << c.watermark.ms << ":" << c.watermark.counter << " " << c.watermark.deviceId.toStdString();
}

TEST_F(ReplicaAgentTest, MentionCandidatesComeFromProjectsWhereTheBotHoldsALiveRole) {
  writeRole("P2", bot);
  // The newer write deletes the role in P2, so C4 is left out although the bot once belonged
  // there.
  writeRole("P2", bot, true);
  writeTask("T1", other, "P1");
  writeTask("T2", other, "P2");
  // Unlike the inbox, the mention query does test the task's deleted flag, which is why C5 is
  // missing.
  TaskRow gone = writeTask("T3", other, "P1");
  gone.deleted = true;
  edit(gone);
  // The bot's member name is B1, so @бот is not its name: the query returns candidates, and
  // matching the exact name is not part of it. The tasks belong to another performer, which does
  // not matter here.
  writeComment("C1", "T1", actor, "@бот глянь");
  writeComment("C2", "T1", actor, "see /user/B1");
  writeComment("C3", "T1", actor, "без упоминаний");
  writeComment("C4", "T2", actor, "@бот");
  writeComment("C5", "T3", actor, "@бот");
  writeComment("C6", "T1", other, "@бот");
  writeComment("C7", "T1", actor, "@бот", true);

  const std::vector<CommentRow> all = replica->agentMentionComments(bot, actor, std::nullopt);
  EXPECT_EQ(idsOf(all), (QStringList{"C1", "C2"}));
  EXPECT_EQ(idsOf(replica->agentMentionComments(bot, actor, all.front().version())), QStringList{"C2"});
}

TEST_F(ReplicaAgentTest, InboxAttachmentsCoverTheTaskAndItsComments) {
  writeTask("T1", bot);
  writeTask("T2", other);
  const AttachmentRow taskFile = writeFile("F1", "T1", std::nullopt);
  // No comment C1 is ever written. The file is found through its own task id, so an attachment
  // does not depend on its comment being there.
  writeFile("F2", "T1", QStringLiteral("C1"));
  writeFile("F3", "T1", std::nullopt, true);
  writeFile("F4", "T2", std::nullopt);

  EXPECT_EQ(idsOf(replica->agentInboxAttachments(bot, std::nullopt)), (QStringList{"F1", "F2"}));
  EXPECT_EQ(idsOf(replica->agentInboxAttachments(bot, taskFile.version())), QStringList{"F2"});
}

TEST_F(ReplicaAgentTest, AnAssignmentIsListedUntilTheBotAnswers) {
  writeTask("T1", bot);
  EXPECT_EQ(assignments(), QStringList{"T1"}) << "created already assigned: no base";
  // A comment by the bot on the task is the answer that ends an assignment, whatever its text, but
  // it has to be live.
  writeComment("C1", "T1", bot, "нет", true);
  EXPECT_EQ(assignments(), QStringList{"T1"}) << "a deleted answer does not count";
  writeComment("C2", "T1", bot);
  EXPECT_TRUE(assignments().isEmpty());
}

TEST_F(ReplicaAgentTest, AnAssignmentEndsWhenTheStatusLeavesOpen) {
  TaskRow task = writeTask("T1", bot);
  task.title = "Новое название";
  // The owner made this edit, but its base already had the bot as performer, so it is no new
  // assignment. The one from creation still counts.
  edit(task);
  EXPECT_EQ(assignments(), QStringList{"T1"}) << "an edit on an assigned base keeps the first assignment";
  task.status = "in_progress";
  edit(task);
  EXPECT_TRUE(assignments().isEmpty());
}

TEST_F(ReplicaAgentTest, ReassignedAwayAndBackIsAnAssignmentAgain) {
  // Each edit is based on the version before it. An assignment is a change of performer between
  // base and new version, so the last edit makes a second one although the bot had the task
  // before.
  TaskRow task = writeTask("T1", other);
  EXPECT_TRUE(assignments().isEmpty());
  task.performerId = bot;
  edit(task);
  EXPECT_EQ(assignments(), QStringList{"T1"});
  task.performerId = other;
  edit(task);
  EXPECT_TRUE(assignments().isEmpty());
  task.performerId = bot;
  edit(task);
  EXPECT_EQ(assignments(), QStringList{"T1"});
}

TEST_F(ReplicaAgentTest, TheBotsOwnAssignmentsAreNeverListed) {
  TaskRow task = writeTask("T1", other);
  task.performerId = bot;
  // Covers both ways a bot can give itself a task: reassigning an existing one and creating one
  // already assigned. In both the op's actor is the bot itself.
  edit(task, bot);
  writeTask("T2", bot, "P1", bot);
  EXPECT_TRUE(assignments().isEmpty());
}

TEST_F(ReplicaAgentTest, AnIdStoredAsAJsonNumberMatchesItsText) {
  const QString numericBot = QStringLiteral("42");
  // Written as the service may send it: the performer as a JSON number.
  const auto writeNumbered = [&](const QString &taskId, const QString &actorId) {
    TaskRow task = taskRow(taskId, next());
    task.performerId = numericBot;
    Op op = OpFromRow::toOp(task, QLatin1String(OpType::upsertTask), actorId, newUlid());
    // Only the payload is changed; the row keeps the text "42". The query has to treat the number
    // and the text as the same id.
    op.payload["performer_id"] = 42;
    EXPECT_TRUE(replica->appendOp(op));
    return task;
  };
  writeNumbered("T1", actor);
  EXPECT_EQ(idsOf(replica->agentAssignments(numericBot)), QStringList{"T1"});

  // The bot assigned itself by number; the owner's later edit is based on that.
  TaskRow own = writeNumbered("T2", numericBot);
  // The owner's edit stores the performer as text on a base that holds it as a number. If the two
  // counted as different, this edit would look like the owner assigning the bot, and T2 would be
  // listed.
  own.title = "Правка";
  edit(own);
  EXPECT_EQ(idsOf(replica->agentAssignments(numericBot)), QStringList{"T1"});
}

TEST_F(ReplicaAgentTest, AssignmentsGoByNumberUnnumberedFirst) {
  // Written in the order T1, T2, T3, so the expected T2, T3, T1 can come neither from the ids nor
  // from the versions.
  for (const auto &[id, number] :
       std::vector<std::pair<QString, std::optional<qint64>>>{{"T1", 3}, {"T2", std::nullopt}, {"T3", 1}}) {
    TaskRow task = taskRow(id, {});
    task.performerId = bot, task.projectOrder = number;
    write(task, OpType::upsertTask);
  }
  EXPECT_EQ(assignments(), (QStringList{"T2", "T3", "T1"}));
}

TEST_F(ReplicaAgentTest, DraftTasksHoldTheBotsProgressComment) {
  writeTask("T1", bot);
  TaskRow closed = writeTask("T2", bot);
  writeTask("T3", bot);
  writeTask("T4", bot);
  writeTask("T5", bot);
  // Only T1 meets all conditions: the task is open, and the comment is live, by the bot and starts
  // with the marker. T2 is closed, T3 has the marker after other text, T4's comment is by another
  // member and T5's is deleted.
  writeComment("C1", "T1", bot, progressMarker + " шаг 1");
  writeComment("C2", "T2", bot, progressMarker);
  closed.status = "closed";
  edit(closed);
  writeComment("C3", "T3", bot, "Готово. " + progressMarker);
  writeComment("C4", "T4", other, progressMarker);
  writeComment("C5", "T5", bot, progressMarker, true);
  EXPECT_EQ(idsOf(replica->agentDraftTasks(bot)), QStringList{"T1"});
}

TEST_F(ReplicaAgentTest, DeviceRowsAndCommandsForOneDevice) {
  // Written out of order, so the sorted result shows that rows come back by id and not by time of
  // writing.
  for (const QString id : {"0000000c", "0000000a", "0000000b"}) {
    DeviceRow device;
    device.id = id, device.platform = "windows";
    write(device, OpType::setDevice);
  }
  EXPECT_EQ(idsOf(replica->deviceRows()), (QStringList{"0000000a", "0000000b", "0000000c"}));

  const QString first = newUlid();
  writeCommand(first, localDevice);
  writeCommand(newUlid(), otherDevice);
  const QString second = newUlid();
  writeCommand(second, localDevice);
  // The second argument is a command id used as an exclusive cursor, and an empty one starts from
  // the beginning. This relies on newUlid() giving increasing ids, as first must sort before
  // second.
  EXPECT_EQ(idsOf(replica->deviceCmdsFor(localDevice, "")), (QStringList{first, second}));
  EXPECT_EQ(idsOf(replica->deviceCmdsFor(localDevice, first)), QStringList{second});
  EXPECT_TRUE(replica->deviceCmdsFor(localDevice, second).empty());
  EXPECT_TRUE(replica->deviceCmdsFor("0000000z", "").empty());
}

TEST_F(ReplicaAgentTest, ACommandCountsAsTheOwnersOnlyWhenALiveOwnerWroteIt) {
  writeMember("M-owner2", true);
  writeMember("M-gone", true, true);
  writeCommand("D1", localDevice, actor);
  writeCommand("D2", localDevice, "M-owner2");
  writeCommand("D3", localDevice, other);
  writeCommand("D4", localDevice, "M-gone");
  // The sender has no member row at all, which counts the same as not being an owner.
  writeCommand("D5", localDevice, "M-unknown");
  EXPECT_TRUE(replica->deviceCmdFromOwner("D1"));
  EXPECT_TRUE(replica->deviceCmdFromOwner("D2")) << "a replica can hold more than one owner row";
  EXPECT_FALSE(replica->deviceCmdFromOwner("D3"));
  EXPECT_FALSE(replica->deviceCmdFromOwner("D4"));
  EXPECT_FALSE(replica->deviceCmdFromOwner("D5"));
  EXPECT_FALSE(replica->deviceCmdFromOwner("D-missing"));

  // A non-owner's newer op for the owner's command takes the row over.
  DeviceCmdRow hijacked = replica->deviceCmdsFor(localDevice, "").front();
  hijacked.kind = "run_start";
  // The command's current version now comes from a member who is not an owner. The newest op
  // decides, so the owner's earlier op no longer vouches for a row whose content has since
  // changed.
  write(hijacked, OpType::deviceCmd, other);
  EXPECT_FALSE(replica->deviceCmdFromOwner("D1"));

  writeCommand("D6", localDevice, actor);
  EXPECT_TRUE(replica->deviceCmdFromOwner("D6"));
  // M-owner2 is still a live owner here, so what counts is the sender's own row, not whether some
  // owner exists. The row is read as it is now, so deleting it also affects commands sent earlier.
  writeMember(actor, true, true);
  EXPECT_FALSE(replica->deviceCmdFromOwner("D6")) << "the owner row was deleted";
}

TEST_F(ReplicaAgentTest, TheOwnerIsRecoveredFromTheNewestLiveOwnerRow) {
  EXPECT_EQ(replica->ownerMemberFromJournal(), actor);
  writeMember("M-owner2", true);
  // With two live owner rows the one with the newer version wins. Once it is deleted, the older
  // row is used again.
  EXPECT_EQ(replica->ownerMemberFromJournal(), "M-owner2");
  writeMember("M-owner2", true, true);
  EXPECT_EQ(replica->ownerMemberFromJournal(), actor);
  writeMember(actor, true, true);
  EXPECT_EQ(replica->ownerMemberFromJournal(), std::nullopt);
}

TEST_F(ReplicaAgentTest, NoOwnerRowMeansNoOwner) {
  // Removes the rows directly, without appending a deleting op. The owner is then gone, so the
  // lookup depends on the member rows and does not rebuild them from earlier ops.
  replica->db().exec("DELETE FROM member");
  EXPECT_EQ(replica->ownerMemberFromJournal(), std::nullopt);
}

} // namespace
} // namespace ostrel::test
