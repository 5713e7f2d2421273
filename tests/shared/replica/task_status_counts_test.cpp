#include "replica_fixture.h"

#include "shared/replica/meta_keys.h"
#include "shared/replica/task_status_counts.h"

#include <random>

namespace ostrel::test {
namespace {

const QStringList projects = {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")};
const QStringList statuses = {QStringLiteral("open"), QStringLiteral("in_progress"), QStringLiteral("closed"),
                              QStringLiteral("declined"), QStringLiteral("solved")};
constexpr int taskCount = 10;

// The counts as the projects list read them before they were kept: every live task of the project.
constexpr std::string_view plainSql = "SELECT status, COUNT(*) AS tasks FROM task WHERE project_id = ? AND "
                                      "deleted = 0 GROUP BY status ORDER BY status";

// Writes random task operations (moves between projects, status changes, deletes, versions that
// lose) and, after each step, compares the kept counts with the plain statement.
class TaskStatusCountsTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }
  bool chance(int percent) { return below(100) < percent; }

  Op randomTaskOp(const QString &device) {
    ++m_counter;
    // Now and then a version that loses against what is stored.
    const qint64 ms = chance(15) ? startMs + below(int(m_counter)) : startMs + m_counter;
    TaskRow task = taskRow(QStringLiteral("T%1").arg(below(taskCount)), {ms, 0, device});
    task.projectId = projects[below(int(projects.size()))];
    task.status = statuses[below(int(statuses.size()))];
    task.deleted = chance(15);
    return opOf(task, OpType::upsertTask, newUlid());
  }

  void compare(const std::string &step) {
    const TaskStatusCounts counts(replica->db());
    const QHash<QString, StatusCounts> all = counts.all();
    for (const QString &project : projects) {
      StatusCounts plain;
      for (auto &count : replica->selectRows(
               plainSql,
               [](const Json &row) {
                 return std::pair{fromJsonText(row.at("status")), int(row.at("tasks").get<qint64>())};
               },
               {project}))
        plain.append(std::move(count));
      ASSERT_EQ(all.value(project), plain) << step << " project " << project.toStdString();
      ASSERT_EQ(counts.ofProject(project), plain) << step << " project " << project.toStdString();
    }
  }

  std::unique_ptr<Replica> replica;
  std::mt19937 random;
  qint64 m_counter = 10;
};

TEST_F(TaskStatusCountsTest, KeptCountsMatchThePlainStatementAfterEveryWrite) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    random.seed(seed);
    for (int step = 0; step < 300; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (chance(25)) {
        std::vector<Op> page;
        for (int i = below(6) + 1; i > 0; --i)
          page.push_back(randomTaskOp(otherDevice));
        replica->applyRemote(std::move(page));
      } else {
        replica->appendOp(randomTaskOp(localDevice));
      }
      if (chance(3)) {
        replica.reset();
        replica = openReplica();
      }
      if (chance(2)) {
        // A file written without the triggers (by an older version): counted anew at the next open.
        for (const char *name : {"leave", "enter", "update", "delete"})
          replica->db().exec(std::string("DROP TRIGGER task_status_count_") + name);
        replica->appendOp(randomTaskOp(localDevice));
        replica->db().exec("UPDATE task_status_count SET tasks = tasks + 7");
        replica.reset();
        replica = openReplica();
      }
      ASSERT_NO_FATAL_FAILURE(compare(where));
    }
    replica.reset();
    // An older file is rebuilt empty, and the counts with it.
    {
      std::unique_ptr<Replica> older = openReplica();
      older->setMeta(MetaKey::schemaVersion, QStringLiteral("12"));
    }
    replica = openReplica();
    ASSERT_NO_FATAL_FAILURE(compare("after the rebuild of seed " + std::to_string(seed)));
    EXPECT_TRUE(TaskStatusCounts(replica->db()).all().isEmpty());
  }
}

} // namespace
} // namespace ostrel::test
