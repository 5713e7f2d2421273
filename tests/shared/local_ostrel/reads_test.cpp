/*
 * Checks what LocalOstrel returns when it reads from a replica held by the test fixture. Tests
 * write members, projects, tasks and comments through the fixture's helpers, then run a read to
 * its end with runTask and compare the views or the exception it gives. Most reads go through the
 * instance that SetUp creates for the owner, while some tests build a second one for another
 * member over the same rows. Time moves only where a test advances the fixture's clock, and
 * several expected orders rest on that, so the order of writes and advances matters.
 */
#include "local_ostrel_fixture.h"

#include "support/run_task.h"

#include <functional>
#include <random>

namespace ostrel::test {
namespace {

const QString botId = QStringLiteral("M-bot");
const QString colleagueId = QStringLiteral("M-colleague");

// Keeps the board's own order, so callers check sorting as well as content. A card without an id
// becomes an empty string instead of being skipped, so the list stays as long as the board's.
QStringList cardIds(const BoardState &board) {
  QStringList ids;
  for (const TaskCard &card : board.tasks())
    ids.append(card->id.value_or(QString()));
  return ids;
}

QStringList projectIds(const BoardState &board) {
  QStringList ids;
  for (const ProjectView &project : board.projects())
    ids.append(project.id);
  return ids;
}

// Null when the board's entry for this id is not a full TaskView. Callers that dereference the
// result at once count on the task being there in full.
std::shared_ptr<const TaskView> fullTask(const BoardState &board, const QString &id) {
  return std::dynamic_pointer_cast<const TaskView>(board.getTask(id));
}

class LocalOstrelReadsTest : public LocalOstrelFixture {
protected:
  void SetUp() override {
    // The base fixture is set up before api() is called, so that the instance is made from a ready
    // fixture.
    LocalOstrelFixture::SetUp();
    ostrel = api();
  }

  // The message of the NotFoundException that `call` raises.
  static QString notFoundMessage(const std::function<void()> &call) {
    // An exception of another type is not caught here and fails the calling test. A call that
    // raises nothing gives a text that equals none of the expected messages, so it shows up as a
    // mismatch.
    try {
      call();
    } catch (const NotFoundException &failure) {
      return failure.message();
    }
    return QStringLiteral("(no failure)");
  }

  // Counts the epoch markers, which share their op type with other read marks and differ by their
  // empty entity id. COUNT gives a row even when nothing matches, so value() has a result to
  // unwrap.
  qint64 epochMarkers() const {
    return replica
        ->selectOne("SELECT COUNT(*) AS n FROM op_log WHERE op_type = 'mark_task_read' AND entity_id = ''",
                    [](const Json &row) { return row.at("n").get<qint64>(); })
        .value();
  }

  std::unique_ptr<LocalOstrel> ostrel;
};

TEST_F(LocalOstrelReadsTest, MissingRowsFailWithTheirNames) {
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"));
  // Only the colleague is in this project, so its key exists in the replica but does not belong to
  // the owner's account.
  addProject(QStringLiteral("P9"), QStringLiteral("ZZ"), {colleagueId});
  addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1);
  // The author "x" has no member row, which is what makes reading this task's comments fail below.
  addComment(QStringLiteral("C1"), QStringLiteral("T1"), QStringLiteral("Привет"), QStringLiteral("x"));
  const std::unique_ptr<LocalOstrel> stranger = api(QStringLiteral("x"));

  // Each row pairs a read with its whole message. A failed lookup by key names the key without the
  // task number, so "ZZ-3" reports "ZZ"; when a project id was given as well, the message joins
  // both as "ABC/Q".
  const struct {
    const char *what;
    std::function<void()> call;
    QString message;
  } cases[] = {
      {"whoami of a missing actor", [&] { runTask(stranger->whoami()); }, QStringLiteral("Участник x")},
      {"unknown project id", [&] { runTask(ostrel->getProject(QStringLiteral("Q"))); },
       QStringLiteral("Проект Q")},
      {"key of no account project", [&] { runTask(ostrel->getBoardByKey(QStringLiteral("ZZ-3"), {}, {})); },
       QStringLiteral("Проект ZZ")},
      {"project id that is no candidate",
       [&] { runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), QStringLiteral("Q"), {})); },
       QStringLiteral("Проект ABC/Q")},
      {"comment author missing", [&] { runTask(ostrel->getTaskComments(QStringLiteral("T1"))); },
       QStringLiteral("Участник x")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(notFoundMessage(c.call), c.message) << c.what;
}

TEST_F(LocalOstrelReadsTest, SharedKeyIsAmbiguousUntilAProjectIsChosen) {
  // The clock moves between the two projects, so P2 is the older one although its id sorts after
  // P1. An order by id would therefore give the candidates the wrong way round.
  clock.advance(10);
  addProject(QStringLiteral("P2"), QStringLiteral("ABC"));
  clock.advance(10);
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"));
  addTask(QStringLiteral("T5"), QStringLiteral("P2"), 5, QStringLiteral("Пятая"));
  addTask(QStringLiteral("T6"), QStringLiteral("P1"), 6, QStringLiteral("Шестая"));

  try {
    // Number 5 exists in P2 alone, as P1 has only number 6. Each candidate carries the title of
    // its own task with the asked number, so P2 shows one and P1 has none.
    runTask(ostrel->getBoardByKey(QStringLiteral("ABC-5"), {}, {}));
    // FAIL returns from the test, so a read that wrongly succeeds does not go on to the checks
    // below.
    FAIL() << "no ambiguity";
  } catch (const AmbiguousProjectKeyException &failure) {
    // The older project first.
    const QList<AmbiguousProjectCandidate> expected{
        {QStringLiteral("P2"), QStringLiteral("Проект ABC"), QStringLiteral("Пятая")},
        {QStringLiteral("P1"), QStringLiteral("Проект ABC"), std::nullopt},
    };
    EXPECT_EQ(failure.candidates(), expected);
  }
  try {
    // A bare key is just as ambiguous, but it names no task, so there is no title to look up.
    runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
    FAIL() << "no ambiguity";
  } catch (const AmbiguousProjectKeyException &failure) {
    ASSERT_EQ(failure.candidates().size(), 2);
    EXPECT_EQ(failure.candidates()[0].taskTitle, std::nullopt);
  }

  // With the project id given, the same key resolves, and the board holds that project's rows
  // alone.
  const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC-5"), QStringLiteral("P2"), {}));
  EXPECT_EQ(projectIds(board), QStringList{QStringLiteral("P2")});
  EXPECT_EQ(board.shown_task_id(), QStringLiteral("T5"));
  EXPECT_EQ(cardIds(board), QStringList{QStringLiteral("T5")});
}

TEST_F(LocalOstrelReadsTest, BoardListsTheAskedTasksAndShowsTheNumberedOne) {
  addMember(colleagueId, QStringLiteral("Коллега"));
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"));
  addMembership(QStringLiteral("P1"), colleagueId, QStringLiteral("employee"));
  // The deadlines run against the numbers: task 1 is due at +2000 ms and task 2 at +1000 ms.
  // Sorting by number would put T-late first, while the expected order is by deadline, with the
  // task that has none after them.
  TaskRow late = taskRow(QStringLiteral("T-late"), QStringLiteral("P1"), 1);
  late.deadline = startMs + 2000;
  remote(late, OpType::upsertTask);
  TaskRow soon = taskRow(QStringLiteral("T-soon"), QStringLiteral("P1"), 2);
  soon.deadline = startMs + 1000;
  remote(soon, OpType::upsertTask);
  addTask(QStringLiteral("T-none"), QStringLiteral("P1"), 3);
  // Declined is written after closed, which is why it leads the archive list below.
  for (const char *status : {"closed", "declined"}) {
    TaskRow done = taskRow(QStringLiteral("T-") + QLatin1String(status), QStringLiteral("P1"), 4);
    done.status = QLatin1String(status);
    remote(done, OpType::upsertTask);
  }

  // An unset filter lists open tasks and then finished ones, false leaves only the open ones, and
  // true only the closed and declined ones.
  const struct {
    std::optional<bool> archive;
    QStringList ids;
  } cases[] = {
      {std::nullopt, {"T-soon", "T-late", "T-none", "T-closed", "T-declined"}},
      {false, {"T-soon", "T-late", "T-none"}},
      // Most recently changed first.
      {true, {"T-declined", "T-closed"}},
  };
  // Whatever the filter, the counters are the whole project's.
  const ViewerCounters counters{{"closed", 1}, {"declined", 1}, {"open", 3}};
  for (const auto &c : cases) {
    const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC-2"), {}, c.archive));
    EXPECT_EQ(cardIds(board), c.ids) << c.archive.value_or(-1);
    EXPECT_EQ(board.viewer_id(), ownerMemberId);
    EXPECT_EQ(board.projects().front().viewer_counters, counters) << c.archive.value_or(-1);
  }

  const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC-2"), {}, std::nullopt));
  EXPECT_EQ(board.shown_task_id(), QStringLiteral("T-soon"));
  // A number that no task has is not an error: the board is still returned, with no task shown.
  EXPECT_EQ(runTask(ostrel->getBoardByKey(QStringLiteral("ABC-99"), {}, {})).shown_task_id(), std::nullopt);
  // Collected by member id, so the check does not depend on the order in which participants come.
  QHash<QString, ProjectRoleType> roles;
  for (const UserRole &role : board.participants())
    roles.insert(role.user.id, role.role_type);
  // This test adds a membership only for the colleague; the owner's lead role comes with
  // addProject's default members.
  EXPECT_EQ(roles, (QHash<QString, ProjectRoleType>{{ownerMemberId, ProjectRoleType::lead},
                                                    {colleagueId, ProjectRoleType::employee}}));

  const std::shared_ptr<const TaskView> task = fullTask(board, QStringLiteral("T-soon"));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->project_order, 2);
  EXPECT_EQ(task->deadline, QDateTime::fromMSecsSinceEpoch(startMs + 1000));
  EXPECT_EQ(task->created_at, QDateTime::fromMSecsSinceEpoch(startMs));
  EXPECT_EQ(task->author.id, ownerMemberId);
  EXPECT_EQ(task->idempotency_key, std::nullopt);
}

TEST_F(LocalOstrelReadsTest, ANumberBeyondIntIsShownAsNoneNotCutToAnother) {
  addProject(QStringLiteral("P1"), QStringLiteral("AB"));
  addTask(QStringLiteral("T-real"), QStringLiteral("P1"), 5);
  // This is 4294967301, whose low 32 bits are 5. Cut to an int it would become a second task
  // number 5 and compete with T-real for "AB-5". The cast comes before the shift because shifting
  // a 32-bit int by 32 is undefined.
  addTask(QStringLiteral("T-wide"), QStringLiteral("P1"), (qint64(1) << 32) + 5);

  const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("AB-5"), {}, {}));
  EXPECT_EQ(board.shown_task_id(), QStringLiteral("T-real"));
  EXPECT_EQ(fullTask(board, QStringLiteral("T-real"))->project_order, 5);
  EXPECT_EQ(fullTask(board, QStringLiteral("T-wide"))->project_order, std::nullopt);
}

TEST_F(LocalOstrelReadsTest, ProjectsOutsideTheAccountAreOnlyReachableById) {
  addBot(botId, QStringLiteral("Бот"));
  addMember(colleagueId, QStringLiteral("Коллега"));
  addProject(QStringLiteral("P-mine"), QStringLiteral("MINE"));
  // The owner is not named as a member here; the project counts as the account's through its bot.
  addProject(QStringLiteral("P-bot"), QStringLiteral("BOT"), {botId});
  addProject(QStringLiteral("P-else"), QStringLiteral("ELSE"), {colleagueId});
  // Assigned to the owner on purpose: being the performer must not bring a task from a project
  // outside the account onto the personal board.
  addTask(QStringLiteral("T-else"), QStringLiteral("P-else"), 1, QStringLiteral("Чужая"), ownerMemberId);

  QStringList listed;
  for (const ProjectView &project : runTask(ostrel->getProjects()))
    listed.append(project.data.key);
  // The order of projects has its own test, so it is removed here.
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"BOT", "MINE"}));
  EXPECT_TRUE(ostrel->accountHasProject(QStringLiteral("BOT")));
  EXPECT_FALSE(ostrel->accountHasProject(QStringLiteral("ELSE")));
  EXPECT_EQ(notFoundMessage([&] { runTask(ostrel->getBoardByKey(QStringLiteral("ELSE"), {}, {})); }),
            QStringLiteral("Проект ELSE"));
  EXPECT_TRUE(cardIds(runTask(ostrel->getPersonalBoard())).isEmpty());
  // Reading by id does not apply the account limit that the list and the key lookup keep.
  EXPECT_EQ(runTask(ostrel->getProject(QStringLiteral("P-else"))).view.data.key, QStringLiteral("ELSE"));
}

TEST_F(LocalOstrelReadsTest, ProjectsAreListedByLastActivityThenKey) {
  // All three are added at the same instant and not in key order, so AAA before BBB can come only
  // from the key. The task written 500 ms later lifts CCC to the front despite its key.
  addProject(QStringLiteral("P-b"), QStringLiteral("BBB"));
  addProject(QStringLiteral("P-a"), QStringLiteral("AAA"));
  addProject(QStringLiteral("P-c"), QStringLiteral("CCC"));
  clock.advance(500);
  addTask(QStringLiteral("T-c"), QStringLiteral("P-c"), 1);

  QStringList keys;
  for (const ProjectView &project : runTask(ostrel->getProjects()))
    keys.append(project.data.key);
  EXPECT_EQ(keys, (QStringList{"CCC", "AAA", "BBB"}));
}

// Random writes to some of the projects, some in the same millisecond as another project's, so
// that keys decide: after each, the list refreshed for the changed projects alone is the list a
// whole read gives.
TEST_F(LocalOstrelReadsTest, AListRefreshedForTheChangedProjectsIsTheWholeList) {
  // Neighbouring keys are swapped, so the order of insertion never passes for the order by key.
  const QStringList keys = {"KB", "KA", "KD", "KC", "KF", "KE", "KH", "KG"};
  for (const QString &key : keys)
    addProject(QStringLiteral("P-") + key, key);
  // This one list is carried through all the steps, each refresh starting from the result of the
  // one before.
  QList<ProjectView> listed = runTask(ostrel->getProjects());
  // The fixed seed repeats the same sequence on every run, so a failure at a given step can be
  // reproduced.
  std::mt19937 random(39);
  for (int step = 0; step < 60; ++step) {
    // The clock is left alone in about half the steps and otherwise moves by 0 to 2 ms, which
    // produces the ties between projects.
    if (random() % 2)
      clock.advance(qint64(random() % 3));
    QSet<QString> changed;
    for (int write = 0, writes = 1 + int(random() % 3); write < writes; ++write) {
      const QString projectId = QStringLiteral("P-") + keys[int(random() % keys.size())];
      // A step makes at most three writes, so the numbers do not collide: step 2 uses 6 to 8 and
      // step 3 starts at 9.
      TaskRow task = taskRow(QStringLiteral("T%1-%2").arg(step).arg(write), projectId, step * 3 + write);
      task.status = random() % 2 ? QStringLiteral("open") : QStringLiteral("closed");
      remote(task, OpType::upsertTask);
      // A project written twice in one step is named once in the set.
      changed.insert(projectId);
    }
    ostrel->refreshProjects(listed, changed);
    // Stops at the first difference, since later steps would only build on a list that is already
    // wrong.
    ASSERT_EQ(listed, runTask(ostrel->getProjects())) << "step " << step;
  }
}

TEST_F(LocalOstrelReadsTest, FirstBoardReadAppendsTheEpochOnce) {
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"));
  addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Задача"), ownerMemberId);
  // Taken after the setup writes, which log operations of their own, so the checks below count
  // only what the reads add.
  const qint64 before = opCount();

  runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
  ASSERT_EQ(opCount(), before + 1);
  const Op marker = lastOp();
  EXPECT_EQ(marker.opType, QStringLiteral("mark_task_read"));
  EXPECT_EQ(marker.entityId, QString());
  EXPECT_EQ(marker.actorId, ownerMemberId);
  EXPECT_EQ(marker.deviceId, localDevice);
  EXPECT_EQ(marker.baseHlcMs, std::nullopt);
  // The replica's read version is the marker's own version, so the epoch can be found again from
  // the log.
  EXPECT_EQ(replica->taskReadVersion(), marker.version());

  // Later reads, of the same board or another, find the existing epoch and must not log a second
  // one.
  runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
  runTask(ostrel->getPersonalBoard());
  EXPECT_EQ(ostrel->unreadEpoch(), marker.version());
  EXPECT_EQ(opCount(), before + 1);
  EXPECT_EQ(epochMarkers(), 1);
}

TEST_F(LocalOstrelReadsTest, TaskViewsCarryUnreadStateAndMentions) {
  addMember(colleagueId, QStringLiteral("Коллега"));
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, colleagueId});
  addTask(QStringLiteral("T-old"), QStringLiteral("P1"), 1);
  // Fixes the epoch between the two tasks: T-old was written before it and counts as opened, while
  // T-new is created 1000 ms after it and does not. Moving this call or the advance below it would
  // change both results.
  ostrel->unreadEpoch();
  clock.advance(1000);
  TaskRow fresh = taskRow(QStringLiteral("T-new"), QStringLiteral("P1"), 2);
  fresh.authorId = colleagueId;
  fresh.createdAt = clock.nowMs();
  remote(fresh, OpType::upsertTask);
  // The text holds the owner's name after "@", and the comment is written after the epoch, so
  // T-old gains both an unread comment and an unread mention without becoming never opened.
  addComment(QStringLiteral("C1"), QStringLiteral("T-old"), QStringLiteral("Глянь, @Владелец"), colleagueId);

  const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
  const std::shared_ptr<const TaskView> old = fullTask(board, QStringLiteral("T-old"));
  const std::shared_ptr<const TaskView> created = fullTask(board, QStringLiteral("T-new"));
  // Both casts are checked before the views are dereferenced.
  ASSERT_TRUE(old && created);
  EXPECT_FALSE(old->neverOpened);
  EXPECT_EQ(old->unreadComments, 1);
  EXPECT_EQ(old->totalComments, 1);
  EXPECT_TRUE(old->unreadMention);
  EXPECT_TRUE(created->neverOpened);
  EXPECT_EQ(created->unreadComments, 0);
  EXPECT_FALSE(created->unreadMention);
  // Maps the id of each task with an unread mention to the id of its project.
  EXPECT_EQ(ostrel->unreadMentionTasks(),
            (QHash<QString, QString>{{QStringLiteral("T-old"), QStringLiteral("P1")}}));
}

TEST_F(LocalOstrelReadsTest, TaskViewListsStoredThenPendingAttachmentsOnce) {
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"));
  addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1);
  AttachmentRow stored;
  stored.id = QStringLiteral("a-stored");
  stored.taskId = QStringLiteral("T1");
  stored.name = QStringLiteral("план.pdf");
  stored.mime = QStringLiteral("application/pdf");
  stored.size = 10;
  remote(stored, OpType::upsertAttachment);
  // Goes only into the local outbox, not through an operation, and must still appear in the task's
  // view.
  AttachmentOutboxRow pending;
  pending.id = QStringLiteral("a-pending");
  pending.taskId = QStringLiteral("T1");
  pending.name = QStringLiteral("фото.png");
  pending.size = 20;
  pending.createdAt = startMs;
  replica->outboxInsert(pending);

  // Reads the board anew on each call, so the second check sees the row written in between.
  auto attachmentIds = [&] {
    const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
    QStringList ids;
    for (const AttachmentView &view : fullTask(board, QStringLiteral("T1"))->attachments)
      ids.append(view.id);
    return ids;
  };
  EXPECT_EQ(attachmentIds(), (QStringList{"a-stored", "a-pending"}));

  // The same attachment now arrives as a stored row under the id it has in the outbox. No step
  // here removes the outbox row, yet the view must list the id once and keep its place.
  AttachmentRow uploaded = stored;
  uploaded.id = pending.id;
  uploaded.name = pending.name;
  remote(uploaded, OpType::upsertAttachment);
  EXPECT_EQ(attachmentIds(), (QStringList{"a-stored", "a-pending"}));
}

TEST_F(LocalOstrelReadsTest, UsersShowOwnerEmailAndBotOwners) {
  replica->setMeta(QStringLiteral("owner_email"), QStringLiteral("owner@example.org"));
  // Has no owner of its own, and is expected to be shown as belonging to the account's owner.
  addMember(botId, QStringLiteral("Бот"), QStringLiteral("agent"), std::nullopt);
  addMember(QStringLiteral("M-mybot"), QStringLiteral("Мой"), QStringLiteral("agent"), ownerMemberId);
  addMember(QStringLiteral("M-theirs"), QStringLiteral("Чужой"), QStringLiteral("agent"), colleagueId);
  // A name made only of spaces is to be reported as no name at all.
  MemberRow person = memberRow(colleagueId, QStringLiteral("  "));
  person.email = QStringLiteral("c@example.org");
  remote(person, OpType::setMember);
  MemberRow gone = memberRow(QStringLiteral("M-gone"), QStringLiteral("Удалён"), QStringLiteral("agent"));
  gone.deleted = true;
  remote(gone, OpType::setMember);

  const OstrelUser me = runTask(ostrel->whoami());
  EXPECT_EQ(me.email, QStringLiteral("owner@example.org"));
  EXPECT_TRUE(me.is_admin);
  EXPECT_EQ(me.owner_id, std::nullopt);
  EXPECT_EQ(me.name, QStringLiteral("Владелец"));

  const QList<OstrelUser> participants = runTask(ostrel->getPossibleParticipants());
  // Only the two agents of the owner's account are left: the colleague, the colleague's agent and
  // the deleted agent are all kept out.
  ASSERT_EQ(participants.size(), 2);
  EXPECT_EQ(participants[0].id, botId);
  EXPECT_EQ(participants[0].owner_id, ownerMemberId);
  EXPECT_EQ(participants[0].email, QString());
  EXPECT_EQ(participants[1].id, QStringLiteral("M-mybot"));

  const MyAgents agents = runTask(ostrel->getMyAgents());
  EXPECT_EQ(agents.agents.size(), 2);
  EXPECT_EQ(agents.initialProjectContextTokens, std::nullopt);

  // Seen through their own instance, the colleague gets the email of their member row rather than
  // the owner_email value, and is no admin.
  const std::unique_ptr<LocalOstrel> colleague = api(colleagueId);
  const OstrelUser other = runTask(colleague->whoami());
  EXPECT_EQ(other.name, std::nullopt);
  EXPECT_EQ(other.email, QStringLiteral("c@example.org"));
  EXPECT_FALSE(other.is_admin);
  EXPECT_EQ(other.owner_id, std::nullopt);
}

TEST_F(LocalOstrelReadsTest, BotInstanceSeesItselfAsTheViewer) {
  addBot(botId, QStringLiteral("Бот"));
  addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, botId});
  addTask(QStringLiteral("T-bot"), QStringLiteral("P1"), 1, QStringLiteral("Боту"), botId);
  addTask(QStringLiteral("T-mine"), QStringLiteral("P1"), 2, QStringLiteral("Мне"), ownerMemberId);
  TaskRow closed =
      taskRow(QStringLiteral("T-closed"), QStringLiteral("P1"), 3, QStringLiteral("Готово"), botId);
  closed.status = QStringLiteral("closed");
  remote(closed, OpType::upsertTask);
  addComment(QStringLiteral("C-owner"), QStringLiteral("T-bot"), QStringLiteral("Сделай"));
  // Gives the bot's comment a later time than the owner's, so the newest-first order below is
  // determined.
  clock.advance(1);
  addComment(QStringLiteral("C-bot"), QStringLiteral("T-bot"), QStringLiteral("Сделал"), botId);
  const std::unique_ptr<LocalOstrel> bot = api(botId);

  EXPECT_EQ(runTask(bot->whoami()).id, botId);
  const QList<CommentView> comments = runTask(bot->getTaskComments(QStringLiteral("T-bot")));
  ASSERT_EQ(comments.size(), 2);
  EXPECT_EQ(comments[0].id, QStringLiteral("C-bot"));
  // Editing follows the viewer: the bot may edit its own comment but not the owner's.
  EXPECT_TRUE(comments[0].viewer_can_edit);
  EXPECT_FALSE(comments[1].viewer_can_edit);
  // An unknown task gives an empty list here, unlike an unknown project, which raises
  // NotFoundException.
  EXPECT_TRUE(runTask(bot->getTaskComments(QStringLiteral("no-such-task"))).isEmpty());

  const BoardState botsPersonal = runTask(bot->getPersonalBoard());
  // The closed task is also assigned to the bot, so its absence shows that a personal board holds
  // only open work.
  EXPECT_EQ(cardIds(botsPersonal), QStringList{QStringLiteral("T-bot")});
  EXPECT_EQ(botsPersonal.viewer_id(), botId);
  EXPECT_EQ(projectIds(botsPersonal), QStringList{QStringLiteral("P1")});
  // The same replica gives each viewer its own tasks, and the owner reaches the bot's open task
  // through the separate bots' board.
  EXPECT_EQ(cardIds(runTask(ostrel->getPersonalBoard())), QStringList{QStringLiteral("T-mine")});
  EXPECT_EQ(cardIds(runTask(ostrel->getBotsBoard())), QStringList{QStringLiteral("T-bot")});
}

} // namespace
} // namespace ostrel::test
