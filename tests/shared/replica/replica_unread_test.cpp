/*
 * Tests what a replica reports as unread to one member: per task, as a count of tasks, and as
 * tasks with unread mentions. Each test writes tasks, comments, read markers and role rows as ops
 * through appendOp, then queries with the member "me" and a fixed epoch. Positions are given as
 * offsets from that epoch, so a case shows on which side of a bound it falls. Tasks are compared
 * by their creation millisecond, comments by their full creation version of milliseconds, counter
 * and device.
 */
#include "replica_fixture.h"

#include "shared/utils/mentions.h"

#include <functional>
#include <ostream>
#include <set>

namespace ostrel {

// GoogleTest finds this overload through the namespace of its argument's type, so it has to stand
// in ostrel and not in the test namespace below.
void PrintTo(const TaskUnread &unread, std::ostream *out) {
  *out << "(neverOpened " << unread.neverOpened << ", unreadComments " << unread.unreadComments << ")";
}

namespace test {
namespace {

const QString me = QStringLiteral("M-me");
const QString other = QStringLiteral("M-other");
const QString project1 = QStringLiteral("P1");
const QString project2 = QStringLiteral("P2");
// The account's unread epoch; everything below is placed around it.
const HlcVersion epoch{startMs + 1000, 5, otherDevice};

// The device id stays that of the base, so a shift of one counter changes just that part, and a
// shift of zero gives an equal version.
HlcVersion shifted(const HlcVersion &base, qint64 ms, qint64 counter = 0) {
  return {base.ms + ms, base.counter + counter, base.deviceId};
}

class ReplicaUnreadTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  // A new ULID per call keeps op ids distinct. ASSERT_TRUE in a helper leaves just the helper: the
  // test is marked failed but runs on.
  void write(const VersionedRow &row, const char *opType) {
    ASSERT_TRUE(replica->appendOp(opOf(row, opType, newUlid()))) << row.rowId().toStdString();
  }

  // A task of another author, created `createdMs` after the epoch's millisecond.
  void addTask(const QString &id, qint64 createdMs, const QString &author = other,
               const QString &project = project1, const QString &status = QStringLiteral("open")) {
    TaskRow task = taskRow(id, shifted(epoch, createdMs));
    task.projectId = project, task.authorId = author, task.status = status;
    // The creation time is set along with the version, because a task's unread state is judged by
    // when it was created.
    task.createdAt = epoch.ms + createdMs;
    write(task, OpType::upsertTask);
  }
  // A delete is the stored row written again with its flag set. The task must exist, or value()
  // throws.
  void deleteTask(const QString &id) {
    TaskRow task = storedTask(*replica, id).value();
    task.deleted = true;
    // One millisecond past the stored version, so that this write wins over the row it replaces.
    task.setVersion({task.hlcMs + 1, 0}, otherDevice);
    write(task, OpType::upsertTask);
  }

  // A comment created at `created`; its current version is `current` (an edit) when given.
  void addComment(const QString &taskId, const HlcVersion &created, const QString &author = other,
                  const QString &message = QStringLiteral("Готово"),
                  const std::optional<HlcVersion> &current = std::nullopt, bool deleted = false) {
    CommentRow comment;
    comment.id = newUlid();
    comment.taskId = taskId, comment.authorId = author, comment.message = message;
    comment.createdAt = created.ms, comment.deleted = deleted;
    // The creation version is kept apart from the current one: an edit moves the current version
    // only, which lets a test edit a comment without making it newer as a comment.
    comment.createdHlcMs = created.ms, comment.createdHlcCounter = created.counter;
    comment.createdDeviceId = created.deviceId;
    const HlcVersion version = current.value_or(created);
    comment.setVersion(version.stamp(), version.deviceId);
    write(comment, OpType::upsertComment);
  }

  // The id decides what is marked: a task's id says the task was opened, the id with "#c" says how
  // far its comments were read, and an empty id holds the account's epoch.
  void mark(const QString &markerId, const HlcVersion &version) {
    TaskReadRow marker;
    marker.taskId = markerId;
    marker.setVersion(version.stamp(), version.deviceId);
    write(marker, OpType::markTaskRead);
  }

  // The version matters here more than the role: it is the moment from which things in the project
  // can be unread for the member.
  void addRole(const QString &project, const HlcVersion &version) {
    ProjectMemberRow role;
    role.projectId = project, role.memberId = me, role.role = QStringLiteral("member");
    role.setVersion(version.stamp(), version.deviceId);
    write(role, OpType::setProjectMember);
  }

  // With no project the count spans projects, and an empty status list means no filter by status.
  int count(const std::optional<QString> &project = std::nullopt, const QStringList &statuses = {}) const {
    return replica->unreadTaskCount(me, epoch, project, statuses);
  }

  std::unique_ptr<Replica> replica;
};

TEST_F(ReplicaUnreadTest, EpochMarkerGivesItsVersion) {
  EXPECT_FALSE(replica->taskReadVersion().has_value());
  mark(QStringLiteral("T1"), epoch);
  // A marker of an ordinary task must not be taken for the epoch, even when it has the same
  // version.
  EXPECT_FALSE(replica->taskReadVersion().has_value());
  mark(QString(), epoch);
  EXPECT_EQ(replica->taskReadVersion(), epoch);
}

TEST_F(ReplicaUnreadTest, UnreadRulesPerTask) {
  struct Case {
    const char *task;
    qint64 createdMs;
    std::function<void(const QString &)> setUp;
    TaskUnread expected;
  };
  const auto none = [](const QString &) {};
  const HlcVersion later = shifted(epoch, 500);
  // The text of a case doubles as its task id, which lets the cases share one store. Most tasks
  // are created 10 ms before the epoch, so that the task itself is not unread and the comment
  // alone decides.
  const std::vector<Case> cases = {
      {"comment equal to the epoch", -10, [this](const QString &id) { addComment(id, epoch); }, {false, 0}},
      {"task in the epoch's millisecond", 0, none, {false, 0}},
      {"task one ms after the epoch", 1, none, {true, 0}},
      {"comment one counter after the epoch",
       -10,
       [this](const QString &id) { addComment(id, shifted(epoch, 0, 1)); },
       {false, 1}},
      {"comment on the epoch's stamp, greater device",
       -10,
       [this](const QString &id) {
         // Milliseconds and counter equal those of the epoch, so the device id breaks the tie;
         // 0000000c is greater, and the comment is unread.
         addComment(id, {epoch.ms, epoch.counter, QStringLiteral("0000000c")});
       },
       {false, 1}},
      {"old comment edited after the epoch",
       -10,
       [this](const QString &id) {
         // Created 1 ms before the epoch and edited 900 ms after it. Creation decides, so the edit
         // does not bring the comment back as unread.
         addComment(id, shifted(epoch, -1), other, QStringLiteral("Правка"), shifted(epoch, 900));
       },
       {false, 0}},
      {"own comment", -10, [&](const QString &id) { addComment(id, later, me); }, {false, 0}},
      {"deleted comment",
       -10,
       [&](const QString &id) { addComment(id, later, other, QStringLiteral("x"), later, true); },
       {false, 0}},
      {"opened task keeps its comments unread",
       10,
       [&](const QString &id) {
         addComment(id, later);
         // The marker is 10 ms newer than the comment, yet clears just neverOpened; comments are
         // passed by the "#c" marker alone.
         mark(id, shifted(later, 10));
       },
       {false, 1}},
      {"comment marker passes older comments only",
       10,
       [&](const QString &id) {
         addComment(id, later);
         addComment(id, shifted(later, 20));
         // The marker at +510 ms lies between the comments at +500 and +520, leaving one unread.
         // It does not count as opening the task, so neverOpened stays true.
         mark(id + "#c", shifted(later, 10));
       },
       {true, 1}},
  };
  for (const Case &c : cases) {
    const QString id = QString::fromLatin1(c.task);
    addTask(id, c.createdMs);
    c.setUp(id);
  }
  addTask(QStringLiteral("own task"), 10, me);
  addTask(QStringLiteral("deleted task"), 10);
  deleteTask(QStringLiteral("deleted task"));
  addTask(QStringLiteral("other project"), 10, other, project2);

  const QHash<QString, TaskUnread> byTask = replica->unreadByTask(project1, me, epoch);
  int unreadTasks = 0;
  for (const Case &c : cases) {
    // The fallback {true, -1} matches no expected value, so a task missing from the result fails
    // here and does not pass for a read one.
    EXPECT_EQ(byTask.value(QString::fromLatin1(c.task), {true, -1}), c.expected) << c.task;
    // A task counts once however many comments are unread in it. Five of the ten cases are unread,
    // so project1 gives 5 and both projects together 6.
    unreadTasks += c.expected != TaskUnread{} ? 1 : 0;
  }
  EXPECT_EQ(byTask.value(QStringLiteral("own task"), {true, -1}), TaskUnread{});
  EXPECT_FALSE(byTask.contains(QStringLiteral("deleted task")));
  // Read tasks are listed too: ten cases and the own task. The deleted task and the one in
  // project2 are left out.
  EXPECT_EQ(byTask.size(), qsizetype(cases.size()) + 1);

  EXPECT_EQ(count(project1), unreadTasks);
  EXPECT_EQ(count(project2), 1);
  EXPECT_EQ(count(), unreadTasks + 1);
}

TEST_F(ReplicaUnreadTest, RoleRowBoundsWhatIsUnread) {
  const HlcVersion joined = shifted(epoch, 1000);
  addTask(QStringLiteral("before"), 500);
  // One counter before the role row, then exactly at it: neither is unread, as the bound itself is
  // excluded.
  addComment(QStringLiteral("before"), shifted(joined, 0, -1));
  addComment(QStringLiteral("before"), joined);
  addTask(QStringLiteral("joined ms"), 1000);
  addTask(QStringLiteral("after"), 1001);
  addComment(QStringLiteral("after"), shifted(joined, 0, 1));
  addTask(QStringLiteral("no role there"), 500, other, project2);
  // Written last on purpose: the bound works by version, not by the order in which rows arrive. It
  // lies after the epoch and replaces it for project1; project2 has no role row, so its task at
  // 500 is still measured against the epoch.
  addRole(project1, joined);

  const QHash<QString, TaskUnread> byTask = replica->unreadByTask(project1, me, epoch);
  EXPECT_EQ(byTask.value(QStringLiteral("before")), TaskUnread{});
  EXPECT_EQ(byTask.value(QStringLiteral("joined ms")), TaskUnread{});
  EXPECT_EQ(byTask.value(QStringLiteral("after")), (TaskUnread{true, 1}));
  EXPECT_EQ(count(project1), 1);
  EXPECT_EQ(count(project2), 1);
}

TEST_F(ReplicaUnreadTest, MemberJustAddedHasNothingUnread) {
  addTask(QStringLiteral("T1"), 10);
  addComment(QStringLiteral("T1"), shifted(epoch, 20));
  addComment(QStringLiteral("T1"), shifted(epoch, 30), other, QStringLiteral("@Иван"));
  ASSERT_EQ(count(project1), 1);
  // At 40 ms the role is newer than the task at 10 and the comments at 20 and 30, so the count,
  // the per-task state and the mentions all fall empty.
  addRole(project1, shifted(epoch, 40));
  EXPECT_EQ(count(project1), 0);
  EXPECT_EQ(replica->unreadByTask(project1, me, epoch).value(QStringLiteral("T1")), TaskUnread{});
  EXPECT_TRUE(replica->unreadMentionTasks(me, epoch, project1, QStringLiteral("Иван")).isEmpty());
}

TEST_F(ReplicaUnreadTest, StatusesLimitTheCountButNeverTheEpoch) {
  // Three tasks, unread because they were never opened, one per status; the counts below pick
  // among them.
  for (const char *status : {"open", "closed", "declined"})
    addTask(QString::fromLatin1(status), 10, other, project1, QString::fromLatin1(status));
  // Unread by none of the rules: a status list bound in place of the epoch would count it.
  addTask(QStringLiteral("old closed"), -10, other, project1, QStringLiteral("closed"));
  addComment(QStringLiteral("old closed"), epoch);

  EXPECT_EQ(count(project1, {QStringLiteral("closed"), QStringLiteral("declined")}), 2);
  EXPECT_EQ(count(std::nullopt, {QStringLiteral("closed"), QStringLiteral("declined")}), 2);
  EXPECT_EQ(count(project1, {QStringLiteral("open")}), 1);
  EXPECT_EQ(count(project1, {}), 3);
  EXPECT_EQ(count(project2, {QStringLiteral("closed")}), 0);
}

TEST_F(ReplicaUnreadTest, MentionRules) {
  // The link names the member by id, so it has to be found even when no usable name is given.
  const QString link = mentionLink(me, QStringLiteral("Иван"));
  struct Case {
    const char *task;
    QString message;
    bool byName;
    bool byBlankName;
  };
  // Matching by name ignores case and needs the whole name: "@иван" hits, "@Иванов" does not. The
  // last case shows Иван as its text but carries the id M-me2, so it matches by name and not by
  // id.
  const std::vector<Case> cases = {
      {"name", QStringLiteral("@иван глянь"), true, false},
      {"other member", QStringLiteral("@Пётр глянь"), false, false},
      {"name and a letter", QStringLiteral("@Иванов глянь"), false, false},
      {"link", QStringLiteral("см. ") + link, true, true},
      {"link of an id that begins with the member's",
       mentionLink(QStringLiteral("M-me2"), QStringLiteral("Иван")), true, false},
  };
  for (const Case &c : cases) {
    addTask(QString::fromLatin1(c.task), -10);
    addComment(QString::fromLatin1(c.task), shifted(epoch, 10), other, c.message);
  }
  addTask(QStringLiteral("read"), -10);
  addComment(QStringLiteral("read"), shifted(epoch, 10), other, link);
  // The marker has exactly the comment's version, which is enough to count it as read.
  mark(QStringLiteral("read#c"), shifted(epoch, 10));
  addTask(QStringLiteral("own"), -10);
  addComment(QStringLiteral("own"), shifted(epoch, 10), me, link);
  addTask(QStringLiteral("twice"), -10, other, project2);
  addComment(QStringLiteral("twice"), shifted(epoch, 10), other, link);
  addComment(QStringLiteral("twice"), shifted(epoch, 11), other, QStringLiteral("@Иван"));

  const auto ids = [](const QHash<QString, QString> &mentions) {
    std::set<QString> result;
    for (auto it = mentions.begin(); it != mentions.end(); ++it)
      result.insert(it.key());
    return result;
  };
  // The task "twice" belongs in both sets: its link matches without a name. Its two mentions still
  // give one entry, as the result is keyed by task.
  std::set<QString> byName{QStringLiteral("twice")}, byBlankName{QStringLiteral("twice")};
  for (const Case &c : cases) {
    if (c.byName)
      byName.insert(QString::fromLatin1(c.task));
    if (c.byBlankName)
      byBlankName.insert(QString::fromLatin1(c.task));
  }
  const QHash<QString, QString> all =
      replica->unreadMentionTasks(me, epoch, std::nullopt, QStringLiteral("Иван"));
  EXPECT_EQ(ids(all), byName);
  EXPECT_EQ(all.value(QStringLiteral("twice")), project2);
  EXPECT_EQ(all.value(QStringLiteral("link")), project1);
  // A name of blanks must not match every "@"; links by id are what remains.
  EXPECT_EQ(ids(replica->unreadMentionTasks(me, epoch, std::nullopt, QStringLiteral("  "))), byBlankName);
  byName.erase(QStringLiteral("twice"));
  // The blanks around the name have to be trimmed for this to match. The project filter drops
  // "twice", which lives in project2.
  EXPECT_EQ(ids(replica->unreadMentionTasks(me, epoch, project1, QStringLiteral(" Иван "))), byName);
}

} // namespace
} // namespace test
} // namespace ostrel
