/*
 * Checks what a Replica returns from its lookups, lists and counts once rows have been written to
 * it. Helpers in the test class build a row, stamp it with a version and pass it to appendOp, and
 * the tests then compare what is read with expected ids or values. Several lists are ordered by
 * version, so the order in which a test calls the helpers is part of its data. Two tests change
 * stored columns with raw SQL and hold the list reads to the single-row lookup, and the last one
 * sends random operations and compares the activity figures with a reference query.
 */
#include "replica_fixture.h"

#include "../model/test_printers.h"

#include <algorithm>
#include <random>

namespace ostrel::test {
namespace {

const QString projectA = QStringLiteral("P1");

// Keeps the order of the rows, so comparing the result checks order as well as membership. A role
// has no single id of its own: its rowId() joins project and member, as in "P-z/M1".
template <typename Row> QStringList idsOf(const std::vector<Row> &rows) {
  QStringList ids;
  for (const Row &row : rows)
    ids << row.rowId();
  return ids;
}

// A read's row as JSON text, or its failure: what the column reads must equal.
template <typename Read> std::string outcome(const Read &read) {
  // Reading, toJson() and dump() all run inside the try, so a bad column gives the same kind of
  // result whether it fails on reading or on conversion. Two reads that fail with the same message
  // compare equal.
  try {
    return read().toJson().dump();
  } catch (const std::exception &error) {
    return std::string("failure: ") + error.what();
  }
}

class ReplicaWorkspaceTest : public ReplicaFixture {
protected:
  void SetUp() override {
    // The base set-up runs before the replica is opened; `replica` is null until the next line has
    // run.
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  // Each call gives a later version than the one before.
  HlcVersion next() { return {startMs + ++m_step, 0, otherDevice}; }

  // An operation that appendOp turns down fails the test and names the row. ASSERT_TRUE leaves
  // only this helper, so the test body goes on after such a failure. Each call makes a new
  // operation id, even when the row was written before.
  void write(const VersionedRow &row, const char *opType) {
    ASSERT_TRUE(replica->appendOp(opOf(row, opType, newUlid()))) << row.rowId().toStdString();
  }
  // A later version of a stored row, changed by `change`.
  template <typename Row, typename Change> void rewrite(Row row, const char *opType, Change change) {
    // The change runs before the version is set, so whatever it does to the version is
    // overwritten. The row was passed by value, and the caller's copy keeps its old state.
    change(row);
    const HlcVersion version = next();
    row.setVersion(version.stamp(), version.deviceId);
    write(row, opType);
  }

  // createdAt is independent of the version: a project written later can have an earlier creation
  // time, which the ordering tests rely on. A deleted project is written as an upsert with its
  // flag set.
  void addProject(const QString &id, const QString &key, qint64 createdAt, bool deleted = false) {
    ProjectRow project = projectRow(id, key, createdAt, next());
    project.deleted = deleted;
    write(project, OpType::upsertProject);
  }
  // The project need not have been added first: one test puts a task in P2 without creating that
  // project. An empty `number` makes a task without a number.
  void addTask(const QString &id, const QString &projectId, std::optional<qint64> number,
               const QString &status = QStringLiteral("open"),
               std::optional<qint64> deadline = std::nullopt) {
    TaskRow task = taskRow(id, next());
    task.projectId = projectId;
    task.projectOrder = number;
    task.status = status;
    task.deadline = deadline;
    write(task, OpType::upsertTask);
  }
  void addComment(const QString &id, const QString &taskId, bool deleted = false) {
    CommentRow comment = commentRow(id, taskId, QStringLiteral("Комментарий"), next());
    comment.deleted = deleted;
    write(comment, OpType::upsertComment);
  }
  void addRole(const QString &projectId, const QString &memberId, bool deleted = false) {
    ProjectMemberRow role;
    role.projectId = projectId;
    role.memberId = memberId;
    role.role = QStringLiteral("member");
    role.deleted = deleted;
    const HlcVersion version = next();
    role.setVersion(version.stamp(), version.deviceId);
    write(role, OpType::setProjectMember);
  }
  // Takes the version from the caller, where the other add helpers call next() themselves, so that
  // a test can write a later version before an earlier one. An empty commentId means the file
  // belongs to the task itself.
  void addAttachment(const QString &id, const QString &taskId, const std::optional<QString> &commentId,
                     const HlcVersion &version, bool deleted = false) {
    AttachmentRow attachment;
    attachment.id = id;
    attachment.taskId = taskId;
    attachment.commentId = commentId;
    attachment.name = id + QStringLiteral(".png");
    attachment.size = 10;
    attachment.deleted = deleted;
    attachment.setVersion(version.stamp(), version.deviceId);
    write(attachment, OpType::upsertAttachment);
  }
  // Unliking is a further write for the same task and member with `liked` false and a later
  // version, not a removal.
  void setLike(const QString &taskId, const QString &memberId, bool liked) {
    TaskLikeRow like;
    like.taskId = taskId;
    like.memberId = memberId;
    like.liked = liked;
    const HlcVersion version = next();
    like.setVersion(version.stamp(), version.deviceId);
    write(like, OpType::setLike);
  }

  std::unique_ptr<Replica> replica;

private:
  // Grows by one with each next(), so the first version of a test is at startMs + 1. The fixed
  // startMs + 500 used for one attachment is later than the few versions that test takes.
  qint64 m_step = 0;
};

// A lookup by id or by project and member hands back a deleted row with its flag set, so a caller
// has to look at `deleted` itself. An id that was never written gives an empty optional instead.
TEST_F(ReplicaWorkspaceTest, LookupsByIdReturnTombstonedRows) {
  MemberRow member;
  member.id = QStringLiteral("M1");
  member.kind = QStringLiteral("human");
  member.name = QStringLiteral("Аня");
  member.deleted = true;
  const HlcVersion version = next();
  member.setVersion(version.stamp(), version.deviceId);
  write(member, OpType::setMember);
  addProject(QStringLiteral("P-gone"), QStringLiteral("GONE"), 1, true);
  addTask(QStringLiteral("T1"), QStringLiteral("P-gone"), 1);
  // The task is first written live and then deleted by a later version; the other rows here are
  // deleted from their first write.
  rewrite(replica->task(QStringLiteral("T1")).value(), OpType::upsertTask,
          [](TaskRow &task) { task.deleted = true; });
  addComment(QStringLiteral("C1"), QStringLiteral("T1"), true);
  addAttachment(QStringLiteral("A1"), QStringLiteral("T1"), std::nullopt, next(), true);
  addRole(QStringLiteral("P-gone"), QStringLiteral("M1"), true);

  EXPECT_TRUE(replica->member(QStringLiteral("M1")).value().deleted);
  EXPECT_TRUE(replica->project(QStringLiteral("P-gone")).value().deleted);
  EXPECT_TRUE(replica->task(QStringLiteral("T1")).value().deleted);
  EXPECT_TRUE(replica->comment(QStringLiteral("C1")).value().deleted);
  EXPECT_TRUE(replica->attachment(QStringLiteral("A1")).value().deleted);
  EXPECT_TRUE(replica->projectMember(QStringLiteral("P-gone"), QStringLiteral("M1")).value().deleted);
  // The member list keeps deleted members, unlike projects(), which is empty below although P-gone
  // is stored.
  EXPECT_EQ(idsOf(replica->members()), QStringList{QStringLiteral("M1")});

  EXPECT_FALSE(replica->member(QStringLiteral("M2")).has_value());
  EXPECT_FALSE(replica->task(QStringLiteral("T2")).has_value());
  // The ids are those of the stored role but swapped, so a lookup that mixed up its two arguments
  // would be caught.
  EXPECT_FALSE(replica->projectMember(QStringLiteral("M1"), QStringLiteral("P-gone")).has_value());
  EXPECT_TRUE(replica->projects().empty());
}

// P-old-a and P-old-b share the creation time 100, so the id decides between them. P-old-b is
// written first, so plain write order would give the wrong answer.
TEST_F(ReplicaWorkspaceTest, ProjectsSharingAKeyOldestFirstAndDeletedLeftOut) {
  addProject(QStringLiteral("P-new"), QStringLiteral("AB"), 200);
  addProject(QStringLiteral("P-old-b"), QStringLiteral("AB"), 100);
  addProject(QStringLiteral("P-old-a"), QStringLiteral("AB"), 100);
  addProject(QStringLiteral("P-deleted"), QStringLiteral("AB"), 50, true);
  addProject(QStringLiteral("P-other"), QStringLiteral("AA"), 300);

  EXPECT_EQ(idsOf(replica->projectsByKey(QStringLiteral("AB"))),
            (QStringList{QStringLiteral("P-old-a"), QStringLiteral("P-old-b"), QStringLiteral("P-new")}));
  EXPECT_EQ(replica->projectByKey(QStringLiteral("AB")).value().id, QStringLiteral("P-old-a"));
  EXPECT_FALSE(replica->projectByKey(QStringLiteral("ab")).has_value());
  // P-other was created last, at 300, but its key AA sorts before AB: this list goes by key before
  // creation time.
  EXPECT_EQ(idsOf(replica->projects()).first(), QStringLiteral("P-other"));
  EXPECT_FALSE(idsOf(replica->projects()).contains(QStringLiteral("P-deleted")));
}

// The same number can occur in several projects that share a key, so the lookup has to rank them.
// Live projects come before deleted ones, then the older creation time wins, and within a project
// an open task comes before a closed one.
TEST_F(ReplicaWorkspaceTest, TaskByKeyOrderPrefersLiveOldestProjectAndOpenTask) {
  // Three projects share the key AB: a deleted one created first, then two live ones.
  addProject(QStringLiteral("P-deleted"), QStringLiteral("AB"), 10, true);
  addProject(QStringLiteral("P-old"), QStringLiteral("AB"), 20);
  addProject(QStringLiteral("P-new"), QStringLiteral("AB"), 30);
  addTask(QStringLiteral("T-deleted-1"), QStringLiteral("P-deleted"), 1);
  addTask(QStringLiteral("T-old-1"), QStringLiteral("P-old"), 1);
  addTask(QStringLiteral("T-new-1"), QStringLiteral("P-new"), 1);
  // P-old has no task 2, so the search must go on to P-new and must not settle for the deleted
  // project's task 2, which is written next.
  addTask(QStringLiteral("T-new-2"), QStringLiteral("P-new"), 2);
  addTask(QStringLiteral("T-deleted-2"), QStringLiteral("P-deleted"), 2);
  // The closed task is written before the open one with the same number, so taking the first one
  // written would fail the case for number 3.
  addTask(QStringLiteral("T-closed-3"), QStringLiteral("P-old"), 3, QStringLiteral("closed"));
  addTask(QStringLiteral("T-open-3"), QStringLiteral("P-old"), 3);
  addTask(QStringLiteral("T-declined-4"), QStringLiteral("P-old"), 4, QStringLiteral("declined"));
  addTask(QStringLiteral("T-deleted-only-5"), QStringLiteral("P-deleted"), 5);
  addTask(QStringLiteral("T-gone-6"), QStringLiteral("P-old"), 6);
  rewrite(replica->task(QStringLiteral("T-gone-6")).value(), OpType::upsertTask,
          [](TaskRow &task) { task.deleted = true; });

  const struct {
    const char *name;
    const char *key;
    qint64 number;
    std::optional<QString> expected;
  } cases[] = {
      {"the oldest live project is searched first", "AB", 1, QStringLiteral("T-old-1")},
      {"a deleted project never shadows a live one", "AB", 2, QStringLiteral("T-new-2")},
      {"an open task before a closed one of the same number", "AB", 3, QStringLiteral("T-open-3")},
      {"a declined task is still found alone", "AB", 4, QStringLiteral("T-declined-4")},
      {"a deleted project's task is found when no live project has it", "AB", 5,
       QStringLiteral("T-deleted-only-5")},
      {"a deleted task is never found", "AB", 6, std::nullopt},
      {"an unknown number", "AB", 7, std::nullopt},
      {"the key is matched exactly", "ab", 1, std::nullopt},
  };
  for (const auto &c : cases) {
    const std::optional<TaskRow> task = replica->taskByKeyOrder(QString::fromLatin1(c.key), c.number);
    // Both sides are optionals, so finding nothing where a task is expected fails just as finding
    // the wrong task does.
    EXPECT_EQ(task ? std::optional(task->id) : std::nullopt, c.expected) << c.name;
  }
}

// Runs the same expectations against tasks() and boardTasks(), so the two must agree on filter and
// order for the four combinations of `all` and `archive`.
TEST_F(ReplicaWorkspaceTest, TasksListsEachViewInItsOrder) {
  addProject(projectA, QStringLiteral("AB"), 1);
  // Written in this order, so the last written is the most recently changed.
  addTask(QStringLiteral("no-number"), projectA, std::nullopt);
  addTask(QStringLiteral("late-deadline"), projectA, 5, QStringLiteral("open"), 2000);
  addTask(QStringLiteral("number-2"), projectA, 2);
  // Its deadline of 500 is the earliest, so it would head the active board if closed tasks got in.
  // With `all` set it does come first, ahead of 1000 and 2000.
  addTask(QStringLiteral("closed"), projectA, 7, QStringLiteral("closed"), 500);
  addTask(QStringLiteral("early-deadline"), projectA, 9, QStringLiteral("in_progress"), 1000);
  addTask(QStringLiteral("number-1"), projectA, 1);
  addTask(QStringLiteral("declined"), projectA, 8, QStringLiteral("declined"));
  addTask(QStringLiteral("deleted"), projectA, 3);
  // This gives the deleted task the latest version in the project, so it would head the
  // newest-first list of every status if the flag were ignored.
  rewrite(replica->task(QStringLiteral("deleted")).value(), OpType::upsertTask,
          [](TaskRow &task) { task.deleted = true; });
  addTask(QStringLiteral("elsewhere"), QStringLiteral("P2"), 4);

  // With default options, closed and declined tasks stay out and the rest sort by deadline, then
  // number: 1000, 2000, then numbers 1 and 2, then the task with neither. With both options set,
  // the order is the reverse of the writes above, so "declined" comes first and "no-number" last.
  const struct {
    const char *name;
    TaskListOptions options;
    QStringList expected;
  } cases[] = {
      {"active board: deadlines first, then numbers, unnumbered last",
       {},
       {"early-deadline", "late-deadline", "number-1", "number-2", "no-number"}},
      {"archive: most recently changed first", {.archive = true}, {"declined", "closed"}},
      {"every status by deadline",
       {.all = true},
       {"closed", "early-deadline", "late-deadline", "number-1", "number-2", "declined", "no-number"}},
      {"every status newest first",
       {.all = true, .archive = true},
       {"declined", "number-1", "early-deadline", "closed", "number-2", "late-deadline", "no-number"}},
  };
  const auto boardIds = [&](const QString &projectId, TaskListOptions options) {
    QStringList ids;
    for (const BoardTask &card : replica->boardTasks(projectId, options, QStringLiteral("M1"), {}, {}))
      ids.append(card.task.id);
    return ids;
  };
  for (const auto &c : cases) {
    EXPECT_EQ(idsOf(replica->tasks(projectA, c.options)), c.expected) << c.name;
    EXPECT_EQ(boardIds(projectA, c.options), c.expected) << c.name;
  }
  EXPECT_TRUE(replica->tasks(QStringLiteral("P-none")).empty());
  EXPECT_TRUE(boardIds(QStringLiteral("P-none"), {}).isEmpty());

  // One task by its number: any status, never a deleted one or another project's.
  const auto idByNumber = [&](qint64 number) {
    // A missing task becomes an empty string, which the last two checks expect: number 3 is
    // deleted and number 4 belongs to P2.
    const std::optional<TaskRow> task = replica->taskByNumber(projectA, number);
    return task ? task->id : QString();
  };
  EXPECT_EQ(idByNumber(7), QStringLiteral("closed"));
  EXPECT_EQ(idByNumber(1), QStringLiteral("number-1"));
  EXPECT_EQ(idByNumber(3), QString());
  EXPECT_EQ(idByNumber(4), QString());
}

// The task lists read their columns directly; whatever a column holds, the row (or the failure)
// must be the one the row lookup gives through the row object.
TEST_F(ReplicaWorkspaceTest, TaskListsReadEveryColumnAsTheRowLookupDoes) {
  addProject(projectA, QStringLiteral("AB"), 1);
  // The changes are raw SQL and go round the row objects, so a column can hold a kind of value
  // that its field does not have. SQLite accepts this in tables that are not strict: text that is
  // no number stays text in an integer column, and 2.5 stays a fraction.
  const struct {
    const char *name;
    const char *change;
  } cases[] = {
      {"every column set", "UPDATE task SET performer_id = 'M2', deadline = -5, attachments = '[\"f1\"]'"},
      {"the optional columns empty",
       "UPDATE task SET performer_id = NULL, deadline = NULL, project_order = NULL"},
      {"text stored as bytes", "UPDATE task SET title = X'D0A2D0B5D0BAD181D182', device_id = X'6162'"},
      {"text where a number belongs", "UPDATE task SET project_order = 'x'"},
      {"a fraction where a whole number belongs", "UPDATE task SET deadline = 2.5"},
      {"a number where text belongs", "UPDATE task SET performer_id = CAST(7 AS BLOB)"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = QStringLiteral("T%1").arg(++n);
    addTask(id, projectA, n, QStringLiteral("open"), 1000);
    // selectRows is used here to run an update. The callback is there because the call takes one,
    // and its result is dropped.
    replica->selectRows(std::string(c.change) + " WHERE id = '" + id.toStdString() + "'",
                        [](const Json &row) { return row; });
    // The single-row lookup sets the expected outcome, be it a row or a failure message. The list
    // and the board must then give the same text, so a failure in one read and a row in the other
    // is a mismatch.
    const std::string alone = outcome([&] { return replica->task(id).value(); });
    const std::string listed = outcome([&] {
      // The list reads other rows of the project too, so one bad row left from an earlier case
      // could make the whole call throw. That is why each case deletes its task at the end.
      for (TaskRow &task : replica->tasks(projectA, {.all = true})) {
        if (task.id == id)
          return task;
      }
      // A task missing from the list becomes a failure text of its own, so it does not pass
      // unnoticed.
      throw std::runtime_error("not listed");
    });
    EXPECT_EQ(listed, alone);
    const std::string onBoard = outcome([&] {
      for (BoardTask &card : replica->boardTasks(projectA, {.all = true}, QStringLiteral("M1"), {}, {})) {
        if (card.task.id == id)
          return card.task;
      }
      throw std::runtime_error("not on the board");
    });
    EXPECT_EQ(onBoard, alone);
    // Later cases must not spoil the lists for the next ones.
    replica->selectRows("DELETE FROM task WHERE id = '" + id.toStdString() + "'",
                        [](const Json &row) { return row; });
  }
}

// The same for the files of a board's cards.
TEST_F(ReplicaWorkspaceTest, CardFilesReadEveryColumnAsTheRowLookupDoes) {
  addProject(projectA, QStringLiteral("AB"), 1);
  addTask(QStringLiteral("T1"), projectA, 1);
  const auto exec = [&](const std::string &sql) {
    replica->selectRows(sql, [](const Json &row) { return row; });
  };
  const struct {
    const char *name;
    const char *change;
  } cases[] = {
      {"every column set", "UPDATE attachment SET mime = 'image/png', sha256 = 'ab12'"},
      {"the optional columns empty", "UPDATE attachment SET mime = NULL, sha256 = NULL"},
      {"text stored as bytes", "UPDATE attachment SET name = X'D184D0B0D0B9D0BB', device_id = X'6162'"},
      {"text where a number belongs", "UPDATE attachment SET size = 'x'"},
      {"a fraction where a whole number belongs", "UPDATE attachment SET size = 2.5"},
      {"a number where text belongs", "UPDATE attachment SET mime = 7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The row goes in by SQL, not as an operation, and is put back to the same starting values for
    // each case before the change is applied.
    exec("INSERT INTO attachment (id, task_id, name, size, deleted, hlc_ms, hlc_counter, device_id) VALUES "
         "('A1', 'T1', 'файл', 10, 0, 1, 0, 'd')");
    exec(c.change);
    const std::string alone = outcome([&] { return replica->attachment(QStringLiteral("A1")).value(); });
    const std::string onCard = outcome([&] {
      // The project has one task and the task one file, so front() is the row under test. The
      // check for emptiness must come first, because front() on an empty vector is undefined.
      const std::vector<BoardTask> board = replica->boardTasks(projectA, {}, QStringLiteral("M1"), {}, {});
      if (board.empty() || board.front().figures.files.stored.empty())
        throw std::runtime_error("not on the card");
      return board.front().figures.files.stored.front();
    });
    EXPECT_EQ(onCard, alone);
    // Without this the next case would meet the old A1 when it inserts its own.
    exec("DELETE FROM attachment");
  }
}

TEST_F(ReplicaWorkspaceTest, TasksBreakVersionTiesByDeviceId) {
  addProject(projectA, QStringLiteral("AB"), 1);
  // next() is called once and both tasks share its time and counter, so their versions differ in
  // the device id alone. They are closed so that the archive view lists them, and the one written
  // last is expected first.
  const HlcVersion same = next();
  for (const QString &device : {otherDevice, localDevice}) {
    TaskRow task = taskRow(QStringLiteral("from-") + device, {same.ms, same.counter, device});
    task.status = QStringLiteral("closed");
    write(task, OpType::upsertTask);
  }
  EXPECT_EQ(idsOf(replica->tasks(projectA, {.archive = true})),
            (QStringList{QStringLiteral("from-") + localDevice, QStringLiteral("from-") + otherDevice}));
}

// A project counts when at least one of the given members has a live role in it and the project
// itself is live. For M1 that leaves P-z: its role in P-m is deleted, and P-gone is a deleted
// project.
TEST_F(ReplicaWorkspaceTest, ProjectsOfMembersCountsLiveRolesInLiveProjects) {
  addProject(QStringLiteral("P-z"), QStringLiteral("ZZ"), 1);
  addProject(QStringLiteral("P-a"), QStringLiteral("AA"), 1);
  addProject(QStringLiteral("P-m"), QStringLiteral("MM"), 1);
  addProject(QStringLiteral("P-gone"), QStringLiteral("BB"), 1, true);
  addRole(QStringLiteral("P-z"), QStringLiteral("M1"));
  addRole(QStringLiteral("P-z"), QStringLiteral("M2"));
  addRole(QStringLiteral("P-a"), QStringLiteral("M2"));
  addRole(QStringLiteral("P-m"), QStringLiteral("M1"), true);
  addRole(QStringLiteral("P-gone"), QStringLiteral("M1"));

  // An empty list of members must give no projects, not all of them.
  EXPECT_TRUE(replica->projectsOfMembers({}).empty());
  EXPECT_EQ(idsOf(replica->projectsOfMembers({QStringLiteral("M1")})), QStringList{QStringLiteral("P-z")});
  // Both members have a role in P-z, yet it is listed once. P-a comes first by its key AA,
  // although it was added after P-z.
  EXPECT_EQ(idsOf(replica->projectsOfMembers({QStringLiteral("M1"), QStringLiteral("M2")})),
            (QStringList{QStringLiteral("P-a"), QStringLiteral("P-z")}));
  // Ids are bound values: text that reads as SQL matches nothing.
  EXPECT_TRUE(replica->projectsOfMembers({QStringLiteral("x') OR 1=1 OR ('")}).empty());
  EXPECT_EQ(idsOf(replica->projectMembers(QStringLiteral("P-z"))),
            (QStringList{QStringLiteral("P-z/M1"), QStringLiteral("P-z/M2")}));
  EXPECT_TRUE(replica->projectMembers(QStringLiteral("P-m")).empty());
}

TEST_F(ReplicaWorkspaceTest, CommentsAttachmentsAndCounts) {
  addProject(projectA, QStringLiteral("AB"), 1);
  addTask(QStringLiteral("T1"), projectA, 1);
  addComment(QStringLiteral("C-old"), QStringLiteral("T1"));
  addComment(QStringLiteral("C-new"), QStringLiteral("T1"));
  addComment(QStringLiteral("C-deleted"), QStringLiteral("T1"), true);
  addComment(QStringLiteral("C-elsewhere"), QStringLiteral("T2"));
  // Written first but with the later version.
  addAttachment(QStringLiteral("A-task-later"), QStringLiteral("T1"), std::nullopt,
                {startMs + 500, 0, otherDevice});
  // The calls above have used six versions, so this file is at startMs + 7 and sorts before the
  // one at startMs + 500, though it is written after it.
  addAttachment(QStringLiteral("A-task-earlier"), QStringLiteral("T1"), std::nullopt, next());
  addAttachment(QStringLiteral("A-task-deleted"), QStringLiteral("T1"), std::nullopt, next(), true);
  addAttachment(QStringLiteral("A-comment"), QStringLiteral("T1"), QStringLiteral("C-new"), next());

  EXPECT_EQ(idsOf(replica->comments(QStringLiteral("T1"))),
            (QStringList{QStringLiteral("C-new"), QStringLiteral("C-old")}));
  // Three comments were written to T1 and one of them is deleted, which leaves 2. The count agrees
  // with the list above.
  EXPECT_EQ(replica->totalComments(QStringLiteral("T1")), 2);
  EXPECT_EQ(replica->totalComments(QStringLiteral("T-none")), 0);
  // A-comment names T1 as its task too, but it is left out because it has a comment id. Files run
  // from the earliest version to the latest, while comments run newest first.
  EXPECT_EQ(idsOf(replica->taskAttachments(QStringLiteral("T1"))),
            (QStringList{QStringLiteral("A-task-earlier"), QStringLiteral("A-task-later")}));
  EXPECT_EQ(idsOf(replica->commentAttachments(QStringLiteral("C-new"))),
            QStringList{QStringLiteral("A-comment")});
  EXPECT_TRUE(replica->commentAttachments(QStringLiteral("C-old")).empty());
}

TEST_F(ReplicaWorkspaceTest, LikedIsFalseAfterUnlike) {
  setLike(QStringLiteral("T1"), QStringLiteral("M1"), true);
  setLike(QStringLiteral("T1"), QStringLiteral("M2"), true);
  setLike(QStringLiteral("T1"), QStringLiteral("M2"), false);

  EXPECT_TRUE(replica->liked(QStringLiteral("T1"), QStringLiteral("M1")));
  EXPECT_FALSE(replica->liked(QStringLiteral("T1"), QStringLiteral("M2")));
  // M3 has no like row at all, which reads the same as a like that was taken back.
  EXPECT_FALSE(replica->liked(QStringLiteral("T1"), QStringLiteral("M3")));
  EXPECT_EQ(replica->totalLikes(QStringLiteral("T1")), 1);
  EXPECT_EQ(replica->totalLikes(QStringLiteral("T2")), 0);
}

TEST_F(ReplicaWorkspaceTest, ProjectLastActivityReadsVersionTimes) {
  const qint64 created = startMs + 1'000'000;
  // This creation time is far later than the project's version, so the expected value shows that a
  // project without tasks reports when it was created, not when its row was written.
  addProject(QStringLiteral("P-empty"), QStringLiteral("EE"), created);
  addProject(QStringLiteral("P-gone"), QStringLiteral("GG"), 7, true);
  addProject(projectA, QStringLiteral("AB"), 5);
  addTask(QStringLiteral("T1"), projectA, 1);
  addComment(QStringLiteral("C1"), QStringLiteral("T1"));
  // An edit of the old task is the newest activity of the project.
  rewrite(replica->task(QStringLiteral("T1")).value(), OpType::upsertTask,
          [](TaskRow &task) { task.title = QStringLiteral("Новое название"); });
  // This is the sixth version of the test, startMs + 6. The writes that follow have later times,
  // so counting any of the deleted ones would push the figure past it.
  const qint64 edited = replica->task(QStringLiteral("T1"))->hlcMs;
  // Neither a deleted comment nor a deleted task's comment counts.
  addComment(QStringLiteral("C-deleted"), QStringLiteral("T1"), true);
  addTask(QStringLiteral("T-gone"), projectA, 2);
  const qint64 beforeGone = replica->task(QStringLiteral("T-gone"))->hlcMs;
  rewrite(replica->task(QStringLiteral("T-gone")).value(), OpType::upsertTask,
          [](TaskRow &task) { task.deleted = true; });
  addComment(QStringLiteral("C-on-gone"), QStringLiteral("T-gone"));
  // Confirms the premise: T-gone, while live, was newer than the edit. The project's figure
  // therefore has to fall back to `edited` once that task is deleted.
  ASSERT_LT(edited, beforeGone);

  const QHash<QString, qint64> expected{
      {QStringLiteral("P-empty"), created}, {QStringLiteral("P-gone"), 7}, {projectA, edited}};
  EXPECT_EQ(replica->projectLastActivity(), expected);

  rewrite(replica->comment(QStringLiteral("C1")).value(), OpType::upsertComment,
          [](CommentRow &comment) { comment.message = QStringLiteral("Правка"); });
  EXPECT_EQ(replica->projectLastActivity().value(projectA), replica->comment(QStringLiteral("C1"))->hlcMs);
}

// The figures kept with every write equal those read from the rows, whatever the order: tasks
// that move, die and come back, comments pulled before their task, deleted and moved comments.
TEST_F(ReplicaWorkspaceTest, ProjectLastActivityKeptByWritesEqualsTheRowsFigures) {
  // Works the figures out from the stored rows. The inner max picks the later of an activity and
  // the project's creation, and COALESCE covers a project with no activity. A comment counts for
  // the project its task is in now, so it follows a moved task, and it drops out while the task is
  // deleted or not stored. Deleted projects stay in the result.
  constexpr std::string_view fromRows =
      "SELECT p.id AS id, MAX(max(COALESCE(a.ms, 0), p.created_at)) AS activity FROM project p LEFT JOIN "
      "(SELECT project_id, hlc_ms AS ms FROM task WHERE deleted = 0 UNION ALL SELECT t.project_id, c.hlc_ms "
      "FROM comment c JOIN task t ON t.id = c.task_id AND t.deleted = 0 WHERE c.deleted = 0) a ON "
      "a.project_id = p.id GROUP BY p.id";
  const auto expected = [&] {
    QHash<QString, qint64> activity;
    for (const auto &[id, ms] : replica->selectRows(fromRows, [](const Json &row) {
           return std::pair(row.at("id").get<std::string>(), row.at("activity").get<qint64>());
         }))
      activity.insert(QString::fromStdString(id), ms);
    return activity;
  };
  const QStringList projects{QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")};
  for (const QString &id : projects)
    addProject(id, id, startMs + 500'000);
  // The seeds are fixed and are part of the task and comment ids, so each round works on new ids
  // while the rows of earlier rounds stay stored.
  for (const quint32 seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    // The sequence of mt19937 is set by the C++ standard, and taking a remainder keeps the picks
    // the same with every standard library. The order std::shuffle gives can still differ between
    // libraries.
    const auto pick = [&](int count) { return int(random() % quint32(count)); };
    // Holds operations made but not yet given to the replica. What is still waiting when a seed's
    // 120 steps are over is dropped.
    std::vector<Op> page;
    for (int step = 0; step < 120; ++step) {
      const HlcVersion version = next();
      const QString taskId = QStringLiteral("T%1-%2").arg(seed).arg(pick(6));
      if (pick(2) == 0) {
        TaskRow task = taskRow(taskId, version);
        task.projectId = projects[pick(3)];
        // One task write in four is a deletion. With six ids per seed, a later write of the same
        // id can bring the task back or put it in another project.
        task.deleted = pick(4) == 0;
        page.push_back(opOf(task, OpType::upsertTask, newUlid()));
      } else {
        // The comment id is picked apart from the task id, so the same comment can turn up under
        // another task, and a comment can be applied before its task exists.
        CommentRow comment = commentRow(QStringLiteral("C%1-%2").arg(seed).arg(pick(10)), taskId,
                                        QStringLiteral("Комментарий"), version);
        comment.deleted = pick(4) == 0;
        page.push_back(
            opOf(comment, comment.deleted ? OpType::deleteComment : OpType::upsertComment, newUlid()));
      }
      // Pulled pages, shuffled, and single local writes.
      if (pick(3) == 0) {
        std::shuffle(page.begin(), page.end(), random);
        replica->applyRemote(page);
        page.clear();
      } else if (pick(5) == 0) {
        // back() is valid because this step has just added an operation. Writing the newest one at
        // once lets it overtake older ones still waiting, so the replica later receives versions
        // that are already out of date.
        replica->appendOp(page.back());
        page.pop_back();
      }
      // Compares after each step, even one that wrote nothing, and stops at the first difference.
      // The seed and step in the message say where to look.
      ASSERT_EQ(replica->projectLastActivity(), expected()) << "seed " << seed << ", step " << step;
    }
  }
  // Closing comes first because the old object lives on until openReplica() has returned and its
  // result is assigned. expected() reads through the `replica` member, so the last check queries
  // the reopened one.
  replica->close();
  replica = openReplica();
  EXPECT_EQ(replica->projectLastActivity(), expected());
}

} // namespace
} // namespace ostrel::test
