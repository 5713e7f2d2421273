#include "replica_fixture.h"

#include "shared/replica/progress_comment_sql.h"
#include "shared/replica/sqlite.h"
#include "shared/utils/errors.h"

#include <QFile>

#include <gmock/gmock.h>

#include <algorithm>
#include <string>

namespace ostrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::vector<QString> tableNames = {
    "meta",       "member",    "project",    "project_member",    "task",
    "comment",    "task_like", "attachment", "attachment_outbox", "device",
    "device_cmd", "task_read", "op_log"};

// Beside them, local tables the reads keep for themselves (never replicated).
const std::vector<QString> localTableNames = {"comment_search", "comment_search_doc", "project_activity",
                                              "task_search",    "task_search_doc",    "task_status_count",
                                              "unread_project", "unread_task"};

// Without SQLite's own tables and those that the full-text tables keep behind them.
std::vector<QString> namesOf(const Replica &replica, const char *type) {
  return replica.selectRows(
      "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' AND "
      "name NOT IN (SELECT name || suffix FROM sqlite_master, (SELECT '_config' AS "
      "suffix UNION SELECT '_content' UNION SELECT '_data' UNION SELECT '_docsize' UNION "
      "SELECT '_idx') WHERE sql LIKE 'CREATE VIRTUAL TABLE%') ORDER BY name",
      [](const Json &row) { return fromJsonText(row.at("name")); }, {QString::fromLatin1(type)});
}

// The query plan's lines for `sql`, its one parameter bound to a text.
std::vector<std::string> planOf(const Replica &replica, const std::string &sql) {
  return replica.selectRows("EXPLAIN QUERY PLAN " + sql,
                            [](const Json &row) { return fromJsonText(row.at("detail")).toStdString(); },
                            {QStringLiteral("x")});
}

class ReplicaOpenTest : public ReplicaFixture {
protected:
  // Fills a current replica with an owner, a task and a logged operation.
  void writeData() {
    auto replica = openReplica();
    replica->setMeta(QStringLiteral("owner_member_id"), actor);
    ASSERT_TRUE(
        replica->appendOp(taskOp(QStringLiteral("OP1"), QStringLiteral("T1"), {startMs, 0, localDevice})));
  }

  // Runs `sql` on a connection of our own, outside any replica.
  void rawExec(std::string_view sql) { openSqliteFile(path())->exec(sql); }

  qint64 rawCount(std::string_view sql) {
    auto db = openSqliteFile(path());
    SqliteStatement select = db->prepare(sql);
    select.step();
    return select.columnInt64(0);
  }

  // In WAL mode the "-wal" file lives exactly as long as some connection is
  // open, so its absence shows that a failed open left no connection behind.
  bool heldOpen() const { return QFile::exists(path() + QStringLiteral("-wal")); }
};

TEST_F(ReplicaOpenTest, ANewFileGetsTheWholeSchemaAndItsPragmas) {
  auto replica = openReplica();
  std::vector<QString> expectedTables = tableNames;
  expectedTables.insert(expectedTables.end(), localTableNames.begin(), localTableNames.end());
  std::sort(expectedTables.begin(), expectedTables.end());
  EXPECT_EQ(namesOf(*replica, "table"), expectedTables);
  EXPECT_EQ(namesOf(*replica, "index"),
            (std::vector<QString>{"idx_attachment_of_comment", "idx_attachment_task", "idx_comment_progress",
                                  "idx_comment_recency", "idx_comment_unread", "idx_op_log_device",
                                  "idx_op_log_entity", "idx_op_log_order", "idx_op_log_type",
                                  "idx_project_key", "idx_project_member_member", "idx_task_number",
                                  "idx_task_performer", "idx_task_project", "idx_task_recency"}));
  EXPECT_EQ(namesOf(*replica, "trigger"),
            (std::vector<QString>{"task_status_count_delete", "task_status_count_enter",
                                  "task_status_count_leave", "task_status_count_update"}));
  EXPECT_EQ(replica->getMeta(QStringLiteral("schema_version")), QStringLiteral("13"));
  EXPECT_EQ(replica->selectOne("PRAGMA journal_mode",
                               [](const Json &row) { return row.begin()->get<std::string>(); }),
            "wal");
  EXPECT_EQ(scalar(*replica, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(scalar(*replica, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(*replica, "PRAGMA mmap_size"), 1 << 30);
  // The log is copied back on a worker, not by SQLite inside a commit.
  EXPECT_EQ(scalar(*replica, "PRAGMA wal_autocheckpoint"), 0);
  EXPECT_EQ(replica->path(), path());
  EXPECT_EQ(replica->deviceId(), localDevice);
  EXPECT_TRUE(replica->isOpen());
}

TEST_F(ReplicaOpenTest, ACurrentFileKeepsItsData) {
  writeData();
  auto replica = openReplica();
  EXPECT_EQ(replica->getMeta(QStringLiteral("owner_member_id")), actor);
  EXPECT_TRUE(storedTask(*replica, QStringLiteral("T1")).has_value());
  EXPECT_EQ(loggedOps(*replica), 1);
}

TEST_F(ReplicaOpenTest, AnOlderFileIsEmptiedAndRebuilt) {
  // An old shape: no "deleted" column, which a current index names, so the
  // current schema statements would fail on these tables.
  {
    auto db = openSqliteFile(path());
    db->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    db->exec("INSERT INTO meta VALUES ('schema_version', '12'), ('owner_member_id', 'M1'), ('sync_pull_seq', "
             "'9')");
    db->exec("CREATE TABLE task (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, title TEXT NOT NULL)");
    db->exec("INSERT INTO task VALUES ('T1', 'P1', 'old')");
    db->exec("CREATE TABLE op_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, op_id TEXT NOT NULL UNIQUE)");
    db->exec("INSERT INTO op_log (op_id) VALUES ('OP-old')");
  }
  auto replica = openReplica();
  // Besides the version, only the local tables' marks of the op log they were brought up to.
  EXPECT_EQ(replica->selectRows("SELECT key, value FROM meta ORDER BY key",
                                [](const Json &row) {
                                  return fromJsonText(row.at("key")) + "=" + fromJsonText(row.at("value"));
                                }),
            (std::vector<QString>{"project_activity=activity-1 0", "schema_version=13",
                                  "search_index=trigram-5 qt-" + QString::fromLatin1(qVersion()) + " 0"}));
  for (const QString &table : tableNames) {
    if (table != QStringLiteral("meta")) {
      EXPECT_EQ(scalar(*replica, ("SELECT COUNT(*) FROM " + table).toStdString()), 0) << table.toStdString();
    }
  }
  EXPECT_EQ(namesOf(*replica, "index").size(), 15u);
  // The rebuilt tables have the current columns.
  EXPECT_TRUE(
      replica->appendOp(taskOp(QStringLiteral("OP1"), QStringLiteral("T1"), {startMs, 0, localDevice})));
}

// A file indexed before: its full index of a comment's attachments, with statistics from a workspace
// whose files all belong to tasks, made the planner scan the table for each comment.
TEST_F(ReplicaOpenTest, AFileWithTheEarlierCommentFileIndexGetsTheIndexItsLookupUses) {
  writeData();
  {
    auto db = openSqliteFile(path());
    db->exec("DROP INDEX idx_attachment_of_comment");
    db->exec("CREATE INDEX idx_attachment_comment ON attachment(comment_id, deleted)");
    db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) INSERT INTO "
             "attachment (id, task_id, name, size, hlc_ms, hlc_counter, device_id) SELECT 'A' || i, 'T1', "
             "'file', 1, 1, 0, 'd' FROM n");
    db->exec("ANALYZE");
  }
  auto replica = openReplica();
  const std::vector<QString> indexes = namesOf(*replica, "index");
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), QStringLiteral("idx_attachment_comment")), 0);
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), QStringLiteral("idx_attachment_of_comment")), 1);
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM task"), 1);
  EXPECT_THAT(planOf(*replica, "SELECT * FROM attachment WHERE comment_id = ? AND deleted = 0"),
              ElementsAre(HasSubstr("USING INDEX idx_attachment_of_comment")));
}

// A file made with a second index of a task's comments, by version: it cost a page per comment where
// comments arrive on tasks spread over a large file. Its reads seek through the other one.
TEST_F(ReplicaOpenTest, AFileWithTheEarlierIndexOfATasksCommentsByVersionLosesItAndItsReadsStillSeek) {
  writeData();
  rawExec("CREATE INDEX idx_comment_task ON comment(task_id, hlc_ms)");
  auto replica = openReplica();
  const std::vector<QString> indexes = namesOf(*replica, "index");
  EXPECT_EQ(std::count(indexes.begin(), indexes.end(), QStringLiteral("idx_comment_task")), 0);
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM task"), 1);
  for (const std::string &sql : {
           std::string("SELECT MAX(hlc_ms) FROM comment WHERE task_id = ? AND deleted = 0"),
           std::string(
               "SELECT * FROM comment WHERE task_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC"),
           std::string(
               "SELECT MAX(c.hlc_ms) FROM task t JOIN comment c ON c.task_id = t.id WHERE t.project_id = "
               "? AND t.deleted = 0 AND c.deleted = 0"),
       }) {
    EXPECT_THAT(planOf(*replica, sql), Contains(HasSubstr("USING INDEX idx_comment_unread (task_id=?")))
        << sql;
  }
}

// A file made before projects were indexed by key: a board's lookup of its project read them all.
TEST_F(ReplicaOpenTest, AFileWithoutTheProjectKeyIndexGetsItAtOpen) {
  writeData();
  rawExec("DROP INDEX idx_project_key");
  auto replica = openReplica();
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM task"), 1);
  EXPECT_THAT(planOf(*replica, "SELECT * FROM project WHERE key = ? AND deleted = 0"),
              ElementsAre(HasSubstr("USING INDEX idx_project_key")));
}

// A file made before tasks were indexed by performer and roles by member: the bots' inbox reads
// name those indexes.
TEST_F(ReplicaOpenTest, AFileWithoutThePerformerIndexGetsItAtOpen) {
  writeData();
  rawExec("DROP INDEX idx_task_performer");
  rawExec("DROP INDEX idx_project_member_member");
  auto replica = openReplica();
  EXPECT_NO_THROW(replica->agentInboxComments(QStringLiteral("M-bot"), actor, std::nullopt));
  EXPECT_NO_THROW(replica->agentMentionComments(QStringLiteral("M-bot"), actor, std::nullopt));
  EXPECT_NO_THROW(replica->agentInboxAttachments(QStringLiteral("M-bot"), std::nullopt));
  EXPECT_NO_THROW(replica->agentAssignments(QStringLiteral("M-bot")));
}

// A file made before the op log was indexed by device and by type and a bot's progress comments
// by their own index, planned without statistics as every user's file is: the push read the log
// from its cursor to its end, the vacuum of read marks and device rows read all of it, a bot's
// mention sweep sought into every task of its projects and its drafts read every task. Each
// statement is the replica's own text.
TEST_F(ReplicaOpenTest, AFileWithoutTheLogAndProgressIndexesGetsThemAtOpenAndItsStatementsSeek) {
  writeData();
  for (const std::string_view index : {"idx_op_log_device", "idx_op_log_type", "idx_comment_progress"})
    rawExec("DROP INDEX " + std::string(index));
  auto replica = openReplica();
  ASSERT_EQ(scalar(*replica, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), 0);
  const std::vector<std::pair<std::string, std::vector<std::string>>> plans = {
      {"SELECT seq, payload FROM op_log WHERE device_id = ? AND seq > ? ORDER BY seq LIMIT ?",
       {"SEARCH op_log USING INDEX idx_op_log_device (device_id=? AND rowid>?)"}},
      {"SELECT COUNT(*) FROM op_log WHERE device_id = ? AND seq > ?",
       {"SEARCH op_log USING COVERING INDEX idx_op_log_device (device_id=? AND rowid>?)"}},
      {"DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER (PARTITION BY "
       "entity_id ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS rn FROM op_log WHERE "
       "op_type = ? AND (device_id != ? OR seq <= ?)) WHERE rn > 1)",
       {"SEARCH op_log USING INDEX idx_op_log_type (op_type=?)"}},
      {"DELETE FROM op_log WHERE op_type = ? AND hlc_ms < ? AND (device_id != ? OR seq <= ?)",
       {"SEARCH op_log USING INDEX idx_op_log_type (op_type=? AND hlc_ms<?)"}},
      // The comments' vacuum keeps its walk in the order of their entities.
      {"DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER (PARTITION BY "
       "entity_id ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS rn FROM op_log INDEXED BY "
       "idx_op_log_entity WHERE op_type IN (?, ?) AND (device_id != ? OR seq <= ?)) WHERE rn > 1)",
       {"SCAN op_log USING INDEX idx_op_log_entity"}},
      // A later one looks at the comments that got an op or a push since.
      {"DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER (PARTITION BY "
       "entity_id ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS rn FROM op_log INDEXED BY "
       "idx_op_log_entity WHERE entity_id IN (SELECT entity_id FROM op_log WHERE seq > ?5 UNION SELECT "
       "entity_id FROM op_log WHERE device_id = ?3 AND seq > ?6 AND seq <= ?4) AND op_type IN (?1, ?2) AND "
       "(device_id != ?3 OR seq <= ?4)) WHERE rn > 1)",
       {"SEARCH op_log USING INTEGER PRIMARY KEY (rowid>?)",
        "SEARCH op_log USING INDEX idx_op_log_device (device_id=? AND rowid>? AND rowid<?)",
        "SEARCH op_log USING INDEX idx_op_log_entity (entity_id=? AND op_type=?)"}},
      {"SELECT c.* FROM comment c INDEXED BY idx_comment_recency CROSS JOIN task t ON t.id = c.task_id AND "
       "t.deleted = 0 CROSS JOIN project_member pm ON pm.project_id = t.project_id AND pm.member_id = ? AND "
       "pm.deleted = 0 WHERE c.author_id = ? AND c.deleted = 0 AND (c.message LIKE '%@%' OR c.message LIKE "
       "'%/user/%') AND (c.hlc_ms, c.hlc_counter, c.device_id) > (?, ?, ?)  ORDER BY c.hlc_ms, "
       "c.hlc_counter, c.device_id",
       {"SEARCH c USING INDEX idx_comment_recency ((hlc_ms,hlc_counter)>(?,?))",
        "SEARCH t USING INDEX sqlite_autoindex_task_1 (id=?)"}},
      // The projects list's figures for many projects read in one statement each.
      {"SELECT project_id, status, tasks FROM task_status_count WHERE project_id IN (SELECT value FROM "
       "json_each(?1)) AND tasks > 0 ORDER BY project_id, status",
       {"SEARCH task_status_count USING PRIMARY KEY (project_id=?)"}},
      {"SELECT p.id, max(COALESCE(a.ms, 0), p.created_at) FROM project p LEFT JOIN project_activity a ON "
       "a.project_id = p.id WHERE p.id IN (SELECT value FROM json_each(?1))",
       {"SEARCH p USING INDEX sqlite_autoindex_project_1 (id=?)",
        "SEARCH a USING INDEX sqlite_autoindex_project_activity_1 (project_id=?)"}},
      {"SELECT t.* FROM task t WHERE t.id IN (SELECT task_id FROM comment INDEXED BY idx_comment_progress "
       "WHERE author_id = ? AND deleted = 0 AND " OSTREL_PROGRESS_COMMENT ") AND t.deleted = 0 AND t.status "
       "NOT IN ('closed', 'declined') ORDER BY t.project_order",
       {"SEARCH t USING INDEX sqlite_autoindex_task_1 (id=?)",
        "SEARCH comment USING INDEX idx_comment_progress (author_id=? AND deleted=?)"}},
  };
  for (const auto &[sql, steps] : plans) {
    const std::vector<std::string> plan = planOf(*replica, sql);
    for (const std::string &step : steps)
      EXPECT_THAT(plan, Contains(HasSubstr(step))) << sql;
  }
}

TEST_F(ReplicaOpenTest, ANewerFileIsRefusedUntouchedAndNotHeldOpen) {
  writeData();
  rawExec("UPDATE meta SET value = '14' WHERE key = 'schema_version'");
  ASSERT_FALSE(heldOpen());
  try {
    openReplica();
    FAIL() << "a newer schema was opened";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), QStringLiteral("Реплику создала более новая версия острелы (схема 14)"));
  }
  EXPECT_FALSE(heldOpen());
  EXPECT_EQ(rawCount("SELECT COUNT(*) FROM task"), 1);
  EXPECT_EQ(rawCount("SELECT COUNT(*) FROM op_log"), 1);
  EXPECT_EQ(rawCount("SELECT value FROM meta WHERE key = 'schema_version'"), 14);
}

TEST_F(ReplicaOpenTest, AVersionThatIsNotANumberFailsAndIsNotHeldOpen) {
  writeData();
  rawExec("UPDATE meta SET value = 'thirteen' WHERE key = 'schema_version'");
  EXPECT_THROW(openReplica(), OstrelError);
  EXPECT_FALSE(heldOpen());
  EXPECT_EQ(rawCount("SELECT COUNT(*) FROM task"), 1);
}

TEST_F(ReplicaOpenTest, AFileThatCannotBeOpenedFailsWithSqlitesError) {
  EXPECT_THROW(Replica::open(dir.filePath(QStringLiteral("no/such/dir/replica.db")), localDevice, clock),
               SqliteError);
}

TEST_F(ReplicaOpenTest, MetaReadsNullUntilWrittenAndKeepsOneRowPerKey) {
  auto replica = openReplica();
  const QString key = QStringLiteral("sync_push_seq");
  EXPECT_EQ(replica->getMeta(key), std::nullopt);
  replica->setMeta(key, QStringLiteral("1"));
  replica->setMeta(key, QStringLiteral("2"));
  EXPECT_EQ(replica->getMeta(key), QStringLiteral("2"));
  EXPECT_EQ(scalar(*replica, "SELECT COUNT(*) FROM meta WHERE key = ?", {key}), 1);
}

TEST_F(ReplicaOpenTest, SelectRowsBindsItsParametersInOrder) {
  auto replica = openReplica();
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(replica->appendOp(
        taskOp(QString::number(i), QStringLiteral("T%1").arg(i), {startMs + i, 0, localDevice})));
  const auto ids = replica->selectRows(
      "SELECT id FROM task WHERE hlc_ms > ? AND device_id = ? ORDER BY id DESC",
      [](const Json &row) { return fromJsonText(row.at("id")); }, {startMs + 1, localDevice});
  EXPECT_EQ(ids, (std::vector<QString>{"T3", "T2"}));
  EXPECT_EQ(
      replica->selectOne("SELECT id FROM task WHERE id = ?", TaskRow::fromJson, {QStringLiteral("none")}),
      std::nullopt);
}

TEST_F(ReplicaOpenTest, TheClockStartsPastTheGreatestLoggedStamp) {
  // Stamps from a run whose wall clock was ahead of this one.
  {
    auto replica = openReplica();
    ASSERT_TRUE(replica
                    ->applyRemote({taskOp("OP1", "T1", {startMs + 50'000, 7, otherDevice}),
                                   taskOp("OP2", "T2", {startMs + 60'000, 3, otherDevice}),
                                   taskOp("OP3", "T3", {startMs + 60'000, 2, otherDevice})})
                    .size() == 3);
  }
  clock.set(startMs);
  auto replica = openReplica();
  const HlcStamp stamp = replica->clock().tick();
  EXPECT_GT(compareHlc(stamp, {startMs + 60'000, 3}), 0);

  // So a local edit made right after the restart wins over the stored row.
  const auto stored = storedTask(*replica, QStringLiteral("T2")).value();
  TaskRow edited = stored;
  edited.title = QStringLiteral("edited");
  edited.setVersion(stamp, localDevice);
  EXPECT_TRUE(replica->appendOp(opOf(edited, OpType::upsertTask, QStringLiteral("OP4"))));
  EXPECT_EQ(storedTask(*replica, QStringLiteral("T2"))->title, QStringLiteral("edited"));
}

TEST_F(ReplicaOpenTest, CloseEndsTheStreamOnceAndReleasesTheConnection) {
  auto replica = openReplica();
  ASSERT_TRUE(heldOpen());
  int closedCount = 0;
  QObject::connect(replica.get(), &Replica::closed, [&] { ++closedCount; });
  replica->close();
  EXPECT_EQ(closedCount, 1);
  EXPECT_FALSE(replica->isOpen());
  EXPECT_FALSE(heldOpen());
  EXPECT_THROW(replica->getMeta(QStringLiteral("schema_version")), StateError);
  replica->close();
  EXPECT_EQ(closedCount, 1);
}

TEST_F(ReplicaOpenTest, DestroyingAnOpenReplicaClosesIt) {
  auto replica = openReplica();
  int closedCount = 0;
  QObject::connect(replica.get(), &Replica::closed, [&] { ++closedCount; });
  replica.reset();
  EXPECT_EQ(closedCount, 1);
  EXPECT_FALSE(heldOpen());
}

} // namespace
} // namespace ostrel::test
