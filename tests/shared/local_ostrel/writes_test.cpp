/*
 * Runs writes through a LocalOstrel and checks two results: the ops appended to the log and the
 * rows left in the replica. A test seeds rows through the fixture, takes an API bound to an acting
 * member, notes opCount() or a row's version, runs a write with runTask and then reads opsAfter,
 * lastOp and baseOf. The base of an op is the version of the row it replaces, so it is nullopt for
 * a newly created row, and successive edits form a chain where one op's result is the next one's
 * base. Time comes from the fixture's clock, which tests advance by hand.
 */
#include "local_ostrel_fixture.h"

#include "shared/model/task_status.h"
#include "support/run_task.h"

#include <functional>
#include <limits>

namespace ostrel::test {
namespace {

const QString bot = QStringLiteral("M-bot");
const QString ann = QStringLiteral("M-ann");
const QString annEmail = QStringLiteral("ann@example.com");

// Participants to add or change are named by email address, while those to remove are named by
// member id. The two lists are therefore not interchangeable.
ProjectData projectData(const QString &key, const QString &name, QList<ParticipantEdit> edited = {},
                        QStringList deleted = {}) {
  return ProjectData{{key, name}, std::move(edited), std::move(deleted)};
}

// Leaves the deadline and attachments at their defaults, so an edit built with it is expected to
// end with no deadline.
TaskData taskData(const QString &title, const std::optional<QString> &performerId = std::nullopt) {
  return TaskData(title, QStringLiteral("Описание"), performerId);
}

// Starts the tests with a bot, a person with an address, and project P1 under the key ABC. Tests
// that need tasks, comments or a second project add their own.
class LocalOstrelWrites : public LocalOstrelFixture {
protected:
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    addBot(bot, QStringLiteral("Бот"));
    // Ann is built by hand because her address has to be on the row before it is applied; the
    // lookup of participants by email depends on it.
    MemberRow member = memberRow(ann, QStringLiteral("Анна"));
    member.email = annEmail;
    remote(member, OpType::setMember);
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"));
    // Puts the writes under test 10 ms after the seeded rows, so that their stamps do not share a
    // millisecond.
    clock.advance(10);
  }
};

// The kinds of refusal that the table of cases below tells apart.
enum class Failure { badRequest, forbidden, notFound };

// The pointer form of dynamic_cast gives null on a mismatch, so the types are tried in turn.
// Whatever is neither a bad request nor forbidden is reported as notFound, which means a new kind
// of DataApiError needs its own branch here, or it would pass for notFound.
Failure failureKind(const DataApiError &error) {
  if (dynamic_cast<const BadRequestException *>(&error))
    return Failure::badRequest;
  if (dynamic_cast<const ForbiddenException *>(&error))
    return Failure::forbidden;
  return Failure::notFound;
}

// The cases share one replica, which works because a refused write must leave the log as it was. A
// case that did write something would be caught by its own op count.
TEST_F(LocalOstrelWrites, RefusedWritesNameWhatFailedAndAppendNothing) {
  // M-human is a person and M-foreign is a bot with another owner: two different reasons for the
  // agent calls to be forbidden.
  addMember(QStringLiteral("M-human"), QStringLiteral("Человек"));
  addMember(QStringLiteral("M-foreign"), QStringLiteral("Чужой бот"), QStringLiteral("agent"),
            QStringLiteral("M-someone"));
  addProject(QStringLiteral("P2"), QStringLiteral("QQ"));
  addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1);
  // Written by Ann, so neither the owner nor the bot is the author, and both can be used to check
  // that a comment belongs to whoever wrote it.
  addComment(QStringLiteral("C-ann"), QStringLiteral("T1"), QStringLiteral("Чужой"), ann);
  const auto owner = api();
  const auto asBot = api(bot);
  const QString p1 = QStringLiteral("P1");
  const QString t1 = QStringLiteral("T1");
  const QString q = QStringLiteral("Q");

  // The calls are stored as lambdas, so building the table runs nothing. They capture by reference
  // and must not outlive the locals declared above.
  struct Case {
    const char *what;
    std::function<void()> call;
    Failure failure;
    QString message; // the whole message, or a part of it when `whole` is false
    // False makes the comparison a substring match, which pins the offending value or id and
    // leaves the rest of the wording free.
    bool whole = true;
  };
  // QQ belongs to P2, so P1 cannot take it. Statuses are compared with case: "Open" is refused
  // although "open" is a status. The agent cases cover a missing member, a person, someone else's
  // bot and a bot acting on itself.
  const std::vector<Case> cases = {
      {"taken key", [&] { runTask(owner->createProject(projectData(QStringLiteral("ABC"), q))); },
       Failure::badRequest, QStringLiteral("Проект с ключом ABC уже есть")},
      {"invalid key", [&] { runTask(owner->createProject(projectData(QStringLiteral("ab"), q))); },
       Failure::badRequest, QStringLiteral("«ab»"), false},
      {"edit: unknown project",
       [&] { runTask(owner->editProject(q, projectData(QStringLiteral("ABC"), q))); }, Failure::notFound,
       QStringLiteral("Проект Q")},
      {"edit: key taken", [&] { runTask(owner->editProject(p1, projectData(QStringLiteral("QQ"), q))); },
       Failure::badRequest, QStringLiteral("Проект с ключом QQ уже есть")},
      {"edit: invalid new key",
       [&] { runTask(owner->editProject(p1, projectData(QStringLiteral("A-B"), q))); }, Failure::badRequest,
       QStringLiteral("«A-B»"), false},
      {"editTask", [&] { runTask(owner->editTask(q, taskData(q))); }, Failure::notFound,
       QStringLiteral("Задача Q")},
      {"updateStatus: no task",
       [&] { runTask(owner->updateStatus(q, QStringLiteral("open"), std::nullopt)); }, Failure::notFound,
       QStringLiteral("Задача Q")},
      {"updateStatus: unknown status", [&] { runTask(owner->updateStatus(t1, QStringLiteral("done"), bot)); },
       Failure::badRequest, QStringLiteral("«done»"), false},
      {"updateStatus: status case", [&] { runTask(asBot->updateStatus(t1, QStringLiteral("Open"), bot)); },
       Failure::badRequest, QStringLiteral("«Open»"), false},
      {"editComment: none", [&] { runTask(owner->editComment(q, q)); }, Failure::notFound,
       QStringLiteral("Комментарий Q")},
      {"deleteComment: none", [&] { runTask(owner->deleteComment(q)); }, Failure::notFound,
       QStringLiteral("Комментарий Q")},
      {"editComment: not the author", [&] { runTask(owner->editComment(QStringLiteral("C-ann"), q)); },
       Failure::forbidden, QStringLiteral("Комментарий C-ann"), false},
      {"deleteComment: a bot, not the author",
       [&] { runTask(asBot->deleteComment(QStringLiteral("C-ann"))); }, Failure::forbidden,
       QStringLiteral("Комментарий C-ann"), false},
      {"renameAgent: none", [&] { runTask(owner->renameAgent(q, q)); }, Failure::notFound,
       QStringLiteral("Участник Q")},
      {"deleteAgent: none", [&] { runTask(owner->deleteAgent(q)); }, Failure::notFound,
       QStringLiteral("Участник Q")},
      {"renameAgent: a person", [&] { runTask(owner->renameAgent(QStringLiteral("M-human"), q)); },
       Failure::forbidden, QStringLiteral("Участник M-human"), false},
      {"deleteAgent: another's bot", [&] { runTask(owner->deleteAgent(QStringLiteral("M-foreign"))); },
       Failure::forbidden, QStringLiteral("Участник M-foreign"), false},
      {"deleteAgent: a bot deleting itself", [&] { runTask(asBot->deleteAgent(bot)); }, Failure::forbidden,
       QStringLiteral("Участник M-bot"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew for each case, so an op appended by one case does not make the later ones fail
    // too.
    const qint64 before = opCount();
    try {
      c.call();
      // Records the failure without leaving the function, so the remaining cases still run. FAIL()
      // would return here.
      ADD_FAILURE() << "no failure";
    } catch (const DataApiError &error) {
      // Checked before the message, since an error of the wrong kind could still contain the
      // expected fragment.
      EXPECT_EQ(failureKind(error), c.failure);
      if (c.whole)
        EXPECT_EQ(error.message(), c.message);
      else
        EXPECT_TRUE(error.message().contains(c.message)) << error.message().toStdString();
    }
    // Stands after the try block so that it also runs when the call wrongly succeeded.
    EXPECT_EQ(opCount(), before);
  }
}

// The bot is the actor of the ops but gets no membership: the lead role goes to the owner. The key
// is free even though a deleted project holds it.
TEST_F(LocalOstrelWrites, CreateProjectByABotMakesTheOwnerLeadAndAddsTheParticipants) {
  // Seeded live and then replaced by a tombstone with the same key NEW. If deleted projects
  // counted as holders, the creation below would be refused as a taken key.
  ProjectRow gone = addProject(QStringLiteral("P-old"), QStringLiteral("NEW"), {});
  gone.deleted = true;
  remote(gone, OpType::upsertProject);
  const qint64 before = opCount();

  // The address has leading spaces and a trailing tab. The op for Ann's id further down shows that
  // it is trimmed before the lookup.
  const QString id = runTask(api(bot)->createProject(
      projectData(QStringLiteral("NEW"), QStringLiteral("Новый"),
                  {{QStringLiteral("  ") + annEmail + QStringLiteral("\t"), ProjectRoleType::employee}})));

  const std::vector<Op> ops = opsAfter(before);
  // Has to be an ASSERT: the loop below uses the op index in two lists of three entries and would
  // run past their end if there were more ops.
  ASSERT_EQ(ops.size(), 3u);
  // The project comes first, then the owner as lead, then the participants given. A membership's
  // entity id is the project id and the member id joined by a slash.
  const QStringList expectedTypes = {"upsert_project", "set_project_member", "set_project_member"};
  const QStringList expectedEntities = {id, id + "/" + ownerMemberId, id + "/" + ann};
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].opType, expectedTypes[i]);
    EXPECT_EQ(ops[i].entityId, expectedEntities[i]);
    EXPECT_EQ(ops[i].actorId, bot);
    EXPECT_EQ(baseOf(ops[i]), std::nullopt);
  }
  const ProjectRow project = replica->project(id).value();
  EXPECT_EQ(project.key, "NEW");
  EXPECT_EQ(project.name, "Новый");
  // The creation time is the stamp of the creating op itself, not a separate reading of the clock.
  EXPECT_EQ(project.createdAt, project.hlcMs);
  EXPECT_EQ(replica->projectMember(id, ownerMemberId)->role, "lead");
  EXPECT_EQ(replica->projectMember(id, ann)->role, "employee");
  EXPECT_FALSE(replica->projectMember(id, bot).has_value());
}

// Creation is not undone when a participant cannot be found: the project and its lead are already
// written and stay. A caller that gets this error therefore has a project under that key, and
// trying again would meet a taken key.
TEST_F(LocalOstrelWrites, AParticipantWhoMatchesNobodyFailsAfterTheProjectAndItsLead) {
  const auto owner = api();
  try {
    // The address is compared exactly: another case is another address.
    runTask(
        owner->createProject(projectData(QStringLiteral("NEW"), QStringLiteral("Новый"),
                                         {{QStringLiteral(" Ann@example.com "), ProjectRoleType::lead}})));
    FAIL() << "no failure";
  } catch (const NotFoundException &error) {
    // The message carries the address without its surrounding spaces but with its case unchanged,
    // as it was looked up.
    EXPECT_EQ(error.message(), "Участник Ann@example.com");
  }
  // The failed call returned no id, so the project has to be found by its key.
  const std::vector<ProjectRow> created = replica->projectsByKey(QStringLiteral("NEW"));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(replica->projectMember(created.front().id, ownerMemberId)->role, "lead");
}

// Editing a deleted project brings it back, with the tombstone's version as the base. The test
// goes on to do the same with a membership: removed by the edit, then restored by
// setProjectMember.
TEST_F(LocalOstrelWrites, EditProjectRevivesTheRowKeepsAnOldKeyAndChangesParticipants) {
  ProjectRow legacy = addProject(QStringLiteral("P-legacy"), QStringLiteral("a"), {ownerMemberId, ann});
  legacy.deleted = true;
  // Takes back the row as applied, because its version is what the edit's op must name as base.
  legacy = remote(legacy, OpType::upsertProject);
  const ProjectMemberRow annRole = replica->projectMember(QStringLiteral("P-legacy"), ann).value();
  const auto owner = api();
  const qint64 before = opCount();

  // The stored key no longer satisfies the rule; unchanged, it is not checked again.
  runTask(owner->editProject(QStringLiteral("P-legacy"),
                             projectData(QStringLiteral("a"), QStringLiteral("Новое имя"), {},
                                         {ann, QStringLiteral("M-stranger")})));

  const std::vector<Op> ops = opsAfter(before);
  // Two ops for three requested changes: M-stranger has no membership in the project, so removing
  // it appends nothing.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].opType, "upsert_project");
  EXPECT_EQ(baseOf(ops[0]), legacy.version());
  EXPECT_EQ(ops[1].entityId, "P-legacy/" + ann);
  EXPECT_EQ(baseOf(ops[1]), annRole.version());
  const ProjectRow edited = replica->project(QStringLiteral("P-legacy")).value();
  EXPECT_FALSE(edited.deleted);
  EXPECT_EQ(edited.name, "Новое имя");
  EXPECT_EQ(edited.createdAt, legacy.createdAt);
  const ProjectMemberRow removed = replica->projectMember(QStringLiteral("P-legacy"), ann).value();
  EXPECT_TRUE(removed.deleted);

  // Called directly, without runTask. The removed membership is still a row, so the op is based on
  // the tombstone's version and not on nullopt.
  owner->setProjectMember(QStringLiteral("P-legacy"), ann, ProjectRoleType::lead);
  const Op back = lastOp();
  EXPECT_EQ(baseOf(back), removed.version());
  const ProjectMemberRow restored = replica->projectMember(QStringLiteral("P-legacy"), ann).value();
  EXPECT_FALSE(restored.deleted);
  EXPECT_EQ(restored.role, "lead");
}

// The crash is simulated by making writes of meta entries whose key matches idem:% fail. The first
// call throws, and the retry with the same key must still end with one task, not two.
TEST_F(LocalOstrelWrites, NewTaskRetriedAfterACrashBeforeItsKeyIsWrittenIsMadeOnce) {
  const TaskData data(QStringLiteral("Новая"), QStringLiteral("Текст"), ann);
  failMetaWrites(*replica, "idem:%");
  EXPECT_ANY_THROW(runTask(api()->newTask(QStringLiteral("P1"), QStringLiteral("key-1"), data)));
  // Has to come before the retry, which writes the same kind of entry and would fail again.
  mendMetaWrites(*replica);
  const QString id = runTask(api()->newTask(QStringLiteral("P1"), QStringLiteral("key-1"), data));
  // A third call, now with the key recorded, returns the id the second one got.
  EXPECT_EQ(runTask(api()->newTask(QStringLiteral("P1"), QStringLiteral("key-1"), data)), id);
  // SetUp puts no tasks into P1, so a count of one leaves no room for a leftover of the failed
  // call.
  EXPECT_EQ(replica->tasks(QStringLiteral("P1"), TaskListOptions{.all = true}).size(), 1u);
}

// The second call must return the first one's id and append nothing. The checks after that pin
// what a fresh task looks like: open, without a number, written by the actor.
TEST_F(LocalOstrelWrites, NewTaskWithTheSameIdempotencyKeyIsMadeOnce) {
  const auto asBot = api(bot);
  // 86,400,000 ms is 24 hours after the fixture's start time.
  const QDateTime deadline = QDateTime::fromMSecsSinceEpoch(startMs + 86'400'000);
  const TaskData data(QStringLiteral("Новая"), QStringLiteral("Текст"), ann, deadline,
                      {QStringLiteral("F1"), QStringLiteral("F2")});
  const qint64 before = opCount();

  const QString id = runTask(asBot->newTask(QStringLiteral("P1"), QStringLiteral("key-1"), data));
  const QString again = runTask(asBot->newTask(QStringLiteral("P1"), QStringLiteral("key-1"), data));

  EXPECT_EQ(again, id);
  EXPECT_EQ(opCount(), before + 1);
  const Op op = lastOp();
  EXPECT_EQ(op.opType, "upsert_task");
  EXPECT_EQ(baseOf(op), std::nullopt);
  const TaskRow task = replica->task(id).value();
  EXPECT_EQ(task.projectId, "P1");
  // A locally created task has no number in its project yet; the row stays without one until a
  // later version brings it.
  EXPECT_EQ(task.projectOrder, std::nullopt);
  EXPECT_EQ(task.status, "open");
  EXPECT_EQ(task.authorId, bot);
  EXPECT_EQ(task.performerId, ann);
  EXPECT_EQ(task.deadline, deadline.toMSecsSinceEpoch());
  // The list of attachments is kept in one column as compact JSON text, so spacing and order
  // matter here.
  EXPECT_EQ(task.attachments, R"(["F1","F2"])");
  EXPECT_EQ(task.createdAt, task.hlcMs);
  // The link from key to task is a meta entry named idem: plus the key, with the task's id as its
  // value.
  EXPECT_EQ(replica->getMeta(QStringLiteral("idem:key-1")), id);
}

// The stored stamp has the current millisecond and the largest possible counter, so adding one to
// the counter would overflow. The edit must still compare as newer, or it would lose to the row it
// was made from.
TEST_F(LocalOstrelWrites, AnEditWinsOverAPulledStampAtTheCounterMaximum) {
  TaskRow stored = taskRow(QStringLiteral("T1"), QStringLiteral("P1"), 7);
  // Set by hand, and the row is handed to applyRemote as an op, so that this exact stamp reaches
  // the replica.
  stored.setVersion({clock.nowMs(), std::numeric_limits<qint64>::max()}, otherDevice);
  replica->applyRemote({OpFromRow::toOp(stored, QLatin1String(OpType::upsertTask), ann, newUlid())});

  EXPECT_EQ(runTask(api()->editTask(QStringLiteral("T1"), taskData(QStringLiteral("Новая"), bot))), "T1");
  const TaskRow edited = replica->task(QStringLiteral("T1")).value();
  EXPECT_EQ(edited.title, "Новая");
  EXPECT_GT(compareHlcVersion(edited.version(), stored.version()), 0);
  // A wrapped counter would be negative, so this catches an overflow directly.
  EXPECT_GE(lastOp().hlcCounter, 0);
}

// An edit made while the stored version is ahead of the local clock must still win. A stamp from
// the local clock alone would be about 60,000 ms too old and lose the comparison.
TEST_F(LocalOstrelWrites, TaskEditsKeepTheOtherColumnsAndWinOverAStoredVersionAhead) {
  TaskRow stored = taskRow(QStringLiteral("T1"), QStringLiteral("P1"), 7, QStringLiteral("Старая"), ann);
  stored.status = QStringLiteral("in_progress");
  // Written by a device whose clock runs a minute ahead of this one.
  stored.setVersion({clock.nowMs() + 60'000, 3}, otherDevice);
  replica->applyRemote({OpFromRow::toOp(stored, QLatin1String(OpType::upsertTask), ann, newUlid())});
  const auto owner = api();

  // Editing replaces the title, the performer and the deadline. The number, status, author and
  // creation time have to be carried over from the stored row, as the checks below require.
  EXPECT_EQ(runTask(owner->editTask(QStringLiteral("T1"), taskData(QStringLiteral("Новая"), bot))), "T1");
  EXPECT_EQ(baseOf(lastOp()), stored.version());
  const TaskRow edited = replica->task(QStringLiteral("T1")).value();
  EXPECT_GT(compareHlcVersion(edited.version(), stored.version()), 0);
  EXPECT_EQ(edited.title, "Новая");
  EXPECT_EQ(edited.performerId, bot);
  EXPECT_EQ(edited.deadline, std::nullopt);
  EXPECT_EQ(edited.projectOrder, 7);
  EXPECT_EQ(edited.status, "in_progress");
  EXPECT_EQ(edited.authorId, ownerMemberId);
  EXPECT_EQ(edited.createdAt, stored.createdAt);

  // No performer clears it.
  runTask(owner->updateStatus(QStringLiteral("T1"), QStringLiteral("need_info"), std::nullopt));
  // The base is now the edit's version and no longer the remote one: the chain moves on with each
  // write.
  EXPECT_EQ(baseOf(lastOp()), edited.version());
  const TaskRow moved = replica->task(QStringLiteral("T1")).value();
  EXPECT_EQ(moved.status, "need_info");
  EXPECT_EQ(moved.performerId, std::nullopt);
  EXPECT_EQ(moved.title, "Новая");

  // Goes through the shared list itself, so a status added there is also tried here without
  // changing the test.
  for (const std::string_view status : kTaskStatuses) {
    // The size is passed because a string_view need not end in a null character.
    const QString text = QString::fromLatin1(status.data(), static_cast<qsizetype>(status.size()));
    runTask(owner->updateStatus(QStringLiteral("T1"), text, ann));
    EXPECT_EQ(replica->task(QStringLiteral("T1"))->status, text);
  }
}

// Five tasks, of which two must change: the solved and live ones in P1. The other three differ in
// one respect each: deleted, in another project, or not solved.
TEST_F(LocalOstrelWrites, MoveSolvedToClosedClosesOnlyTheProjectsLiveSolvedTasks) {
  addProject(QStringLiteral("P2"), QStringLiteral("QQ"));
  // Makes a solved task whose title is its id; the rows differ in project, performer and the
  // deleted flag.
  const auto solved = [&](const QString &id, const QString &projectId,
                          const std::optional<QString> &performer, bool deleted = false) {
    TaskRow task = taskRow(id, projectId, std::nullopt, id, performer);
    task.status = QStringLiteral("solved");
    task.deleted = deleted;
    remote(task, OpType::upsertTask);
  };
  solved(QStringLiteral("T-ann"), QStringLiteral("P1"), ann);
  solved(QStringLiteral("T-nobody"), QStringLiteral("P1"), std::nullopt);
  solved(QStringLiteral("T-deleted"), QStringLiteral("P1"), ann, true);
  solved(QStringLiteral("T-other"), QStringLiteral("P2"), ann);
  addTask(QStringLiteral("T-open"), QStringLiteral("P1"), 1);
  const auto owner = api();
  const qint64 before = opCount();

  runTask(owner->moveSolvedToClosed(QStringLiteral("P1")));

  // One op for T-ann and one for T-nobody. Untouched tasks must not get an op, even one that
  // changes nothing.
  EXPECT_EQ(opCount(), before + 2);
  // The performer is listed too, because closing must keep it, including when there is none.
  const std::vector<std::tuple<const char *, const char *, std::optional<QString>>> expected = {
      {"T-ann", "closed", ann},   {"T-nobody", "closed", std::nullopt}, {"T-deleted", "solved", ann},
      {"T-other", "solved", ann}, {"T-open", "open", std::nullopt},
  };
  for (const auto &[id, status, performer] : expected) {
    const TaskRow task = replica->task(QString::fromLatin1(id)).value();
    EXPECT_EQ(task.status, status) << id;
    EXPECT_EQ(task.performerId, performer) << id;
  }
  // With no solved live tasks left in P1, a second run appends nothing.
  runTask(owner->moveSolvedToClosed(QStringLiteral("P1")));
  EXPECT_EQ(opCount(), before + 2);
}

// Takes one comment through creation, deletion and a later edit. Each op is based on the version
// before it, and the original creation data survives all of them.
TEST_F(LocalOstrelWrites, CommentEditsKeepTheCreationAndTombstonesKeepTheMessage) {
  const auto asBot = api(bot);
  // No task T-any was seeded: commenting does not require the task to be in the replica.
  const QString id = runTask(asBot->comment(QStringLiteral("T-any"), QStringLiteral("Первый")));
  const CommentRow created = replica->comment(id).value();
  EXPECT_EQ(baseOf(lastOp()), std::nullopt);
  EXPECT_EQ(created.authorId, bot);
  EXPECT_EQ(created.createdAt, created.hlcMs);
  EXPECT_EQ(created.editedAt, std::nullopt);
  EXPECT_EQ(created.effectiveCreatedHlcMs(), created.hlcMs);

  // Moves the time on, so that the stamp of the next op differs from the creation time being
  // compared.
  clock.advance(5);
  runTask(asBot->deleteComment(id));
  EXPECT_EQ(lastOp().opType, "delete_comment");
  EXPECT_EQ(baseOf(lastOp()), created.version());
  const CommentRow tombstone = replica->comment(id).value();
  EXPECT_TRUE(tombstone.deleted);
  // The text is kept in the deleted row, so deleting hides the comment without losing what it
  // said.
  EXPECT_EQ(tombstone.message, "Первый");

  clock.advance(5);
  // Editing a deleted comment is allowed to its author and revives it; the op names the tombstone
  // as its base.
  runTask(asBot->editComment(id, QStringLiteral("Второй")));
  EXPECT_EQ(lastOp().opType, "upsert_comment");
  EXPECT_EQ(baseOf(lastOp()), tombstone.version());
  const CommentRow edited = replica->comment(id).value();
  EXPECT_FALSE(edited.deleted);
  EXPECT_EQ(edited.message, "Второй");
  EXPECT_EQ(edited.createdAt, created.createdAt);
  EXPECT_EQ(edited.editedAt, edited.hlcMs);
  // Time, counter and device together stay those of the first op, although the row's own version
  // has moved on. Ordering by them keeps an edited comment in its place.
  EXPECT_EQ(edited.effectiveCreatedHlcMs(), created.hlcMs);
  EXPECT_EQ(edited.effectiveCreatedHlcCounter(), created.hlcCounter);
  EXPECT_EQ(edited.effectiveCreatedDeviceId(), created.deviceId);
}

// The like belongs to the actor, so its entity id is the task and the actor joined by a slash.
// Even the second op, which changes an existing like, carries no base.
TEST_F(LocalOstrelWrites, LikesAreTheActorsWithoutABase) {
  const auto asBot = api(bot);
  runTask(asBot->setTaskLike(TaskLike{QStringLiteral("T1"), true}));
  EXPECT_TRUE(replica->liked(QStringLiteral("T1"), bot));
  runTask(asBot->setTaskLike(TaskLike{QStringLiteral("T1"), false}));
  const Op op = lastOp();
  EXPECT_EQ(op.opType, "set_like");
  EXPECT_EQ(op.entityId, "T1/" + bot);
  EXPECT_EQ(baseOf(op), std::nullopt);
  EXPECT_FALSE(replica->liked(QStringLiteral("T1"), bot));
}

TEST_F(LocalOstrelWrites, CreateAgentGivesTheActorsBotAnAddressInTheConfiguredDomain) {
  // Built directly instead of through api(), because the address domain is passed to the
  // constructor.
  LocalOstrel owner(*replica, ownerMemberId, QStringLiteral("bots.example"));
  const CreatedAgent created = runTask(owner.createAgent(QStringLiteral("  Помощник ")));

  const MemberRow row = replica->member(created.agent.id).value();
  // The local part is "agent-" and the last ten characters of the member id in lower case.
  EXPECT_EQ(row.email, "agent-" + row.id.right(10).toLower() + "@bots.example");
  EXPECT_EQ(row.kind, "agent");
  // The name is stored as given, spaces included, unlike the participant addresses, which are
  // trimmed.
  EXPECT_EQ(row.name, "  Помощник ");
  EXPECT_EQ(row.owner, ownerMemberId);
  EXPECT_FALSE(row.isOwner);
  EXPECT_EQ(baseOf(lastOp()), std::nullopt);
  EXPECT_EQ(created.agent.email, row.email);
  EXPECT_EQ(created.agent.owner_id, ownerMemberId);
  // Creating an agent locally yields no token, so callers must cope with an empty one.
  EXPECT_TRUE(created.token.isEmpty());
}

// The suffix starts at ten characters and grows to the left while another live member holds the
// address. For the long id, ten characters give npqrstvwxy; with that taken, eleven give
// mnpqrstvwxy. Deleted holders and the member itself do not block. The last id has eleven
// characters, so the next step after its taken ten is the whole id.
TEST(LocalOstrelAgentEmail, TakesTheShortestFreeSuffix) {
  const QString id = QStringLiteral("01HZXABCDEFGHJKMNPQRSTVWXY");
  const QString domain = QStringLiteral("d.example");
  const QString ten = QStringLiteral("agent-npqrstvwxy@d.example");
  const auto holder = [](const QString &memberId, const QString &email, bool deleted = false) {
    MemberRow member;
    member.id = memberId;
    member.email = email;
    member.deleted = deleted;
    return member;
  };
  struct Case {
    const char *what;
    QString memberId;
    std::vector<MemberRow> members;
    QString email;
  };
  const std::vector<Case> cases = {
      {"free", id, {}, ten},
      {"taken by a live member", id, {holder("M1", ten)}, QStringLiteral("agent-mnpqrstvwxy@d.example")},
      {"taken by a deleted member", id, {holder("M1", ten, true)}, ten},
      {"the member's own address", id, {holder(id, ten)}, ten},
      {"every suffix of a short id taken",
       QStringLiteral("ABCDEFGHIJK"),
       {holder("M1", QStringLiteral("agent-bcdefghijk@d.example"))},
       QStringLiteral("agent-abcdefghijk@d.example")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(LocalOstrel::agentEmail(c.memberId, c.members, domain), c.email) << c.what;
}

// Checks that a rename leaves the address and owner alone, and that deleting marks the member row
// and nothing else.
TEST_F(LocalOstrelWrites, RenameAndDeleteAgentChangeOnlyThatColumn) {
  MemberRow ownerless = addMember(QStringLiteral("M-free"), QStringLiteral("Ничей"), QStringLiteral("agent"));
  // A bot with a default-constructed owner string, next to M-free whose owner was not given: both
  // must count as having no owner.
  addMember(QStringLiteral("M-blank"), QStringLiteral("Пустой"), QStringLiteral("agent"), QString());
  addMembership(QStringLiteral("P1"), bot);
  const MemberRow before = replica->member(bot).value();
  const auto owner = api();

  runTask(owner->renameAgent(bot, QStringLiteral("Новое имя")));
  EXPECT_EQ(baseOf(lastOp()), before.version());
  const MemberRow renamed = replica->member(bot).value();
  EXPECT_EQ(renamed.name, "Новое имя");
  EXPECT_EQ(renamed.email, before.email);
  EXPECT_EQ(renamed.owner, before.owner);

  runTask(owner->deleteAgent(bot));
  EXPECT_EQ(baseOf(lastOp()), renamed.version());
  EXPECT_TRUE(replica->member(bot)->deleted);
  // The membership is still live after its member was deleted, so code that lists a project's
  // members has to look at the member's own deleted flag.
  EXPECT_FALSE(replica->projectMember(QStringLiteral("P1"), bot)->deleted);

  // Bots without an owner are listed for everyone, so everyone may change them.
  runTask(owner->renameAgent(ownerless.id, QStringLiteral("Мой")));
  runTask(owner->deleteAgent(QStringLiteral("M-blank")));
  EXPECT_EQ(replica->member(ownerless.id)->name, "Мой");
  EXPECT_TRUE(replica->member(QStringLiteral("M-blank"))->deleted);
}

} // namespace
} // namespace ostrel::test
