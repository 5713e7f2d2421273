/*
 * Compares the unread figures that the replica keeps per project with the same figures counted
 * from scratch. One test does so after each step of seeded random writes, one replays two fixed
 * pages that differ in order, and one checks that a write's notification names the projects whose
 * shown figures it changed. The fixture holds the open replica, the random engine, the version
 * counter and the member's current name, which the helpers share. The epoch has to be written with
 * writeEpoch() before compare() can run on an empty file.
 */
#include "replica_fixture.h"

#include "shared/model/task_status.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/task_status_counts.h"
#include "shared/utils/mentions.h"

#include <QCoreApplication>
#include <QFile>

#include <ostream>
#include <random>

namespace ostrel {

// GoogleTest finds this by argument-dependent lookup, so it stands in `ostrel` and not in the test
// namespaces below; a failed comparison then prints the three figures by name.
void PrintTo(const ProjectUnread &figures, std::ostream *out) {
  *out << "(tasks " << figures.tasks << ", archived " << figures.archived << ", mentions " << figures.mentions
       << ")";
}

namespace test {
namespace {

const QString me = QStringLiteral("M-me");
const QStringList members = {me, QStringLiteral("M-ann"), QStringLiteral("M-bob")};
const QStringList projects = {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")};
const QStringList statuses = {QStringLiteral("open"), QStringLiteral("in_progress"), QStringLiteral("closed"),
                              QStringLiteral("declined")};
// Few ids on purpose: 300 steps over 8 tasks and 24 comments hit the same rows again and again, so
// that updates, moves and lost versions occur and not just inserts.
constexpr int taskCount = 8;
constexpr int commentCount = 24;

// Writes random operations of every kind and, after each step, compares the kept unread figures
// with the plain counting statements.
class UnreadCountersTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  template <typename T> const T &pick(const QList<T> &values) {
    // Both bounds are inclusive and the list must not be empty, since the upper bound would then
    // be -1.
    return values[std::uniform_int_distribution<qsizetype>(0, values.size() - 1)(random)];
  }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; }
  int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }

  // Mostly the next version; now and then one that loses against what is stored.
  HlcVersion nextVersion(const QString &device) {
    // The counter runs on across seeds and is never set back. At 40 the usual version is startMs +
    // 40, while the late one falls anywhere from startMs to startMs + 39; it loses only if the
    // stored row is newer than that.
    ++m_counter;
    if (chance(15))
      return {startMs + below(int(m_counter)), 0, device};
    return {startMs + m_counter, 0, device};
  }

  QString message() {
    // Two texts mention the member, by the name in use now or by a link with the member's id under
    // another name; two do not. Texts written before a rename keep the old name, so a rename alone
    // can change the mention figures.
    switch (below(4)) {
    case 0:
      return QStringLiteral("@") + m_name + QStringLiteral(" look");
    case 1:
      return QStringLiteral("see ") + mentionLink(me, QStringLiteral("someone"));
    case 2:
      return QStringLiteral("@Bob, not you");
    default:
      return QStringLiteral("plain text");
    }
  }

  Op randomOp(const QString &device) {
    const QString opId = newUlid();
    const HlcVersion version = nextVersion(device);
    switch (below(5)) {
    case 0: {
      TaskRow task = taskRow(QStringLiteral("T%1").arg(below(taskCount)), version);
      task.projectId = pick(projects);
      task.status = pick(statuses);
      task.authorId = pick(members);
      // The creation time is drawn apart from the version, so a task may be older or newer than
      // the epoch and the roles already stored.
      task.createdAt = startMs + below(int(m_counter) + 1);
      task.deleted = chance(15);
      return opOf(task, OpType::upsertTask, opId);
    }
    case 1: {
      CommentRow comment = commentRow(QStringLiteral("C%1").arg(below(commentCount)),
                                      QStringLiteral("T%1").arg(below(taskCount)), message(), version);
      comment.authorId = pick(members);
      // An edit keeps an earlier creation version.
      if (chance(30)) {
        comment.createdHlcMs = startMs + below(int(m_counter));
        comment.createdHlcCounter = 0;
        comment.createdDeviceId = device;
      }
      comment.deleted = chance(15);
      return opOf(comment, comment.deleted ? OpType::deleteComment : OpType::upsertComment, opId);
    }
    case 2: {
      TaskReadRow marker;
      const QString task = QStringLiteral("T%1").arg(below(taskCount));
      // Half of the markers carry the task's own id and half the separate id for its comments, so
      // either can be read without the other.
      marker.taskId = chance(50) ? task : commentsReadId(task);
      // Now and then the epoch itself moves.
      if (chance(5))
        marker.taskId.clear();
      marker.setVersion(version.stamp(), version.deviceId);
      return opOf(marker, OpType::markTaskRead, opId);
    }
    case 3: {
      ProjectMemberRow role;
      role.projectId = pick(projects);
      // With the third of the remaining 30 percent that also picks `me`, about 80 percent of the
      // roles are the member's own, the ones whose figures are compared.
      role.memberId = chance(70) ? me : pick(members);
      role.role = QStringLiteral("member");
      role.deleted = chance(30);
      role.setVersion(version.stamp(), version.deviceId);
      return opOf(role, OpType::setProjectMember, opId);
    }
    default: {
      TaskLikeRow like;
      like.taskId = QStringLiteral("T%1").arg(below(taskCount));
      like.memberId = pick(members);
      like.liked = chance(50);
      like.setVersion(version.stamp(), version.deviceId);
      return opOf(like, OpType::setLike, opId);
    }
    }
  }

  // One of the member's roles and a task moved into that project, created after the role, in
  // either order: the task leaves the figures of the project it was counted in.
  std::vector<Op> roleAndMove(const QString &device) {
    ProjectMemberRow role;
    role.projectId = pick(projects);
    role.memberId = me;
    role.role = QStringLiteral("member");
    const HlcVersion roleVersion = nextVersion(device);
    role.setVersion(roleVersion.stamp(), roleVersion.deviceId);
    TaskRow task = taskRow(QStringLiteral("T%1").arg(below(taskCount)), nextVersion(device));
    task.projectId = role.projectId;
    task.status = pick(statuses);
    task.authorId = pick(members);
    // One past the role's version, so a role at startMs + 40 goes with a task created at startMs +
    // 41. The role's version must be drawn first for this.
    task.createdAt = roleVersion.ms + 1;
    std::vector<Op> ops = {opOf(role, OpType::setProjectMember, newUlid()),
                           opOf(task, OpType::upsertTask, newUlid())};
    if (chance(50))
      std::swap(ops[0], ops[1]);
    return ops;
  }

  void compare(const std::string &step) {
    const std::optional<HlcVersion> epoch = replica->taskReadVersion();
    // Fails on a file without an epoch. An ASSERT leaves only this helper, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop at the first step that differs.
    ASSERT_TRUE(epoch);
    const UnreadBasis basis{me, *epoch, m_name};
    // One call yields the kept figures of all projects, while the plain ones below are counted
    // project by project. A project absent from the result is compared as a default ProjectUnread.
    const QHash<QString, ProjectUnread> kept = replica->projectUnread(basis, projects);
    for (const QString &project : projects) {
      const ProjectUnread plain{replica->unreadTaskCount(me, *epoch, project),
                                replica->unreadTaskCount(me, *epoch, project, finishedTaskStatuses()),
                                int(replica->unreadMentionTasks(me, *epoch, project, m_name).size())};
      ASSERT_EQ(kept.value(project), plain) << step << " project " << project.toStdString();
    }
  }

  // What the projects list and the badge show of each project: its unread figures, by the plain
  // statements, its task counts per status and its last activity.
  struct Shown {
    ProjectUnread unread;
    StatusCounts counts;
    qint64 activity = 0;
    bool operator==(const Shown &) const = default;
  };
  QHash<QString, Shown> shownProjects() const {
    // Unlike compare(), this goes on with a default version when there is no epoch.
    const HlcVersion epoch = replica->taskReadVersion().value_or(HlcVersion{});
    const QHash<QString, qint64> activity = replica->projectLastActivity();
    QHash<QString, Shown> shown;
    for (const QString &project : projects) {
      shown.insert(project,
                   Shown{ProjectUnread{replica->unreadTaskCount(me, epoch, project),
                                       replica->unreadTaskCount(me, epoch, project, finishedTaskStatuses()),
                                       int(replica->unreadMentionTasks(me, epoch, project, m_name).size())},
                         TaskStatusCounts(replica->db()).ofProject(project), activity.value(project)});
    }
    return shown;
  }

  void writeEpoch() {
    TaskReadRow epoch;
    // Earlier than the versions nextVersion() usually gives, which start at startMs + 11, so that
    // a random marker can still move the epoch forward.
    epoch.setVersion({startMs + 3, 0}, otherDevice);
    ASSERT_TRUE(replica->applyRemote({opOf(epoch, OpType::markTaskRead, newUlid())}).size() == 1);
  }

  std::unique_ptr<Replica> replica;
  std::mt19937 random;
  qint64 m_counter = 10;
  QString m_name = QStringLiteral("Me");
};

TEST_F(UnreadCountersTest, KeptFiguresMatchThePlainCountsAfterEveryKindOfWrite) {
  writeEpoch();
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    random.seed(seed);
    for (int step = 0; step < 300; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (chance(25)) {
        std::vector<Op> page;
        for (int i = below(6) + 1; i > 0; --i) {
          if (chance(25)) {
            // A role and its move count as one round but add two operations, so a page of up to
            // six rounds holds up to twelve.
            for (Op &op : roleAndMove(otherDevice))
              page.push_back(std::move(op));
          } else {
            page.push_back(randomOp(otherDevice));
          }
        }
        replica->applyRemote(std::move(page));
      } else {
        Op op = randomOp(localDevice);
        // A local write that loses against its stored row is refused by the data API, never
        // appended; here it is only logged.
        replica->appendOp(op);
      }
      if (chance(3)) {
        // The member renamed: mentions are counted for the new name.
        m_name = m_name == QStringLiteral("Me") ? QStringLiteral("Ann") : QStringLiteral("Me");
      }
      if (chance(3)) {
        // Closed before it is opened again: the assignment alone would open the file a second time
        // while the old replica still held it.
        replica.reset();
        replica = openReplica();
      }
      if (chance(2)) {
        // The counters fall out of step (a file written by another program): counted anew.
        replica->setMeta(MetaKey::unreadCountersStamp, QStringLiteral("stale"));
      }
      ASSERT_NO_FATAL_FAILURE(compare(where));
    }
    replica.reset();
    // An older file is rebuilt empty, and the figures with it.
    {
      // The block closes this replica before the next open, which is the one that finds the older
      // schema version.
      std::unique_ptr<Replica> older = openReplica();
      older->setMeta(MetaKey::schemaVersion, QStringLiteral("12"));
    }
    replica = openReplica();
    // The rebuild took the epoch with it, and compare() needs one.
    writeEpoch();
    ASSERT_NO_FATAL_FAILURE(compare("after the rebuild of seed " + std::to_string(seed)));
  }
}

// Writes that once left the kept figures apart from the plain counts, each on a fresh file with
// the figures kept from the start, kept across a reopening, and counted anew just before.
TEST_F(UnreadCountersTest, NamedWritesKeepTheFiguresOfThePlainCounts) {
  const auto role = [](const QString &project, qint64 ms) {
    ProjectMemberRow row;
    row.projectId = project;
    row.memberId = me;
    row.role = QStringLiteral("member");
    row.setVersion({startMs + ms, 0}, otherDevice);
    return opOf(row, OpType::setProjectMember, newUlid());
  };
  const auto task = [](const QString &project, qint64 ms) {
    // The same task id each time, so a second call with another project and a later version is a
    // move. The creation time stays at startMs + 20 whatever the version.
    TaskRow row = taskRow(QStringLiteral("T"), {startMs + ms, 0, otherDevice});
    row.projectId = project;
    row.authorId = QStringLiteral("M-ann");
    row.createdAt = startMs + 20;
    return opOf(row, OpType::upsertTask, newUlid());
  };
  struct Case {
    const char *name;
    std::vector<Op> before;
    std::vector<Op> page;
  };
  // Another member's task, never opened, counted in P1; a page gives the member's role in P2 a
  // version after the stored one and before the task's creation, and moves the task there.
  const std::vector<Op> twoRolesAndATask = {role(projects[0], 5), role(projects[1], 5),
                                            task(projects[0], 20)};
  // In both cases the new role version 10 lies between the stored 5 and the creation at 20, and
  // the move's version 30 beats the stored 20. Only the order within the page differs.
  const std::vector<Case> cases = {
      {"a task moved into a project whose role changed, the role first",
       twoRolesAndATask,
       {role(projects[1], 10), task(projects[1], 30)}},
      {"a task moved into a project whose role changed, the move first",
       twoRolesAndATask,
       {task(projects[1], 30), role(projects[1], 10)}},
  };
  enum class Kept { sinceTheStart, acrossAReopening, countedAnew };
  for (const Case &c : cases) {
    for (const Kept kept : {Kept::sinceTheStart, Kept::acrossAReopening, Kept::countedAnew}) {
      const std::string where = std::string(c.name) + ", kept " + std::to_string(int(kept));
      replica.reset();
      // The log and shared memory files go too, or SQLite could find the remains of the previous
      // case beside the new file.
      for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path() + QLatin1String(suffix));
      replica = openReplica();
      writeEpoch();
      // A copy, as the same case runs once for each of the three ways of keeping the figures.
      replica->applyRemote(std::vector<Op>(c.before));
      ASSERT_NO_FATAL_FAILURE(compare(where + ", before"));
      if (kept == Kept::acrossAReopening) {
        replica.reset();
        replica = openReplica();
      } else if (kept == Kept::countedAnew) {
        replica->setMeta(MetaKey::unreadCountersStamp, QStringLiteral("stale"));
        // Reading the figures here has them counted anew before the page arrives, so the page then
        // changes fresh counters and not stale ones.
        ASSERT_NO_FATAL_FAILURE(compare(where + ", counted anew"));
      }
      replica->applyRemote(std::vector<Op>(c.page));
      ASSERT_NO_FATAL_FAILURE(compare(where));
      const UnreadBasis basis{me, replica->taskReadVersion().value(), m_name};
      const QHash<QString, ProjectUnread> shown = replica->projectUnread(basis, projects);
      // Stated as numbers as well, because compare() would also pass if the kept and the plain
      // figures were wrong in the same way.
      EXPECT_EQ(shown.value(projects[0]).tasks, 0) << where;
      EXPECT_EQ(shown.value(projects[1]).tasks, 1) << where;
    }
  }
}

TEST_F(UnreadCountersTest, EveryWriteNamesTheProjectsWhoseFiguresItChanged) {
  writeEpoch();
  std::vector<Op> rows;
  for (const QString &project : projects)
    rows.push_back(opOf(projectRow(project, project, startMs, {startMs + 4, 0, otherDevice}),
                        OpType::upsertProject, newUlid()));
  replica->applyRemote(std::move(rows));
  QObject context;
  std::vector<ChangedProjects> announced;
  // Subscribed after the setup writes. The subscription belongs to this replica object, so unlike
  // the first test this one never reopens the file.
  replica->subscribeBatches(&context,
                            [&](const ReplicaChanges &changes) { announced.push_back(changes.projects()); });
  int named = 0;
  for (const unsigned seed : {5u, 6u, 7u}) {
    random.seed(seed);
    for (int step = 0; step < 300; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const QHash<QString, Shown> before = shownProjects();
      if (chance(25)) {
        std::vector<Op> page;
        for (int i = below(6) + 1; i > 0; --i)
          page.push_back(randomOp(otherDevice));
        replica->applyRemote(std::move(page));
      } else {
        replica->appendOp(randomOp(localDevice));
      }
      // Lets pending notifications arrive before `announced` is read; one left over would be taken
      // for the next step's.
      QCoreApplication::processEvents();
      const QHash<QString, Shown> after = shownProjects();
      ASSERT_LE(announced.size(), 1u) << where << ": one notification per write";
      // No notification counts as an empty set of names, so such a write must have left each
      // project's shown figures as they were.
      const ChangedProjects changed = announced.empty() ? ChangedProjects() : announced.front();
      announced.clear();
      if (!changed.isEvery() && !changed.isEmpty())
        ++named;
      // Checked in one direction only: a project may be named without a change, but may not change
      // without being named.
      for (const QString &project : projects)
        ASSERT_TRUE(before.value(project) == after.value(project) || changed.contains(project))
            << where << ": project " << project.toStdString() << " changed unnamed";
    }
  }
  // Naming every project on each write would pass the check above. This bound rules that out: of
  // the 900 writes, at least 301 must name some projects without meaning all.
  EXPECT_GT(named, 300) << "most writes name their projects rather than every one";
}

} // namespace
} // namespace test
} // namespace ostrel
