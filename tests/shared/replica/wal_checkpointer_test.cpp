#include "shared/replica/wal_checkpointer.h"

#include "shared/replica/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ostrel {
namespace {

class WalCheckpointerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    writer = openSqliteFile(path());
    writer->exec("PRAGMA journal_mode=WAL");
    // The worker holds the write lock for a moment, as the replica's writes wait for it.
    writer->exec("PRAGMA busy_timeout=5000");
    writer->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB)");
  }

  QString path() const { return dir.filePath(QStringLiteral("test.db")); }

  // Well over SQLite's own threshold of log pages, in one commit.
  void writeManyPages() const {
    writer->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
                 "INSERT INTO t (body) SELECT randomblob(4000) FROM n");
  }

  // The rows that the database file holds by itself, without its log: what was copied back.
  qint64 rowsInTheFile() const {
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    QFile::remove(copy);
    if (!QFile::copy(path(), copy))
      return -1;
    auto db = openSqliteFile(copy);
    SqliteStatement count = db->prepare("SELECT COUNT(*) FROM t");
    return count.step() ? count.columnInt64(0) : -1;
  }

  QTemporaryDir dir;
  std::unique_ptr<SqliteDb> writer;
};

TEST_F(WalCheckpointerTest, ALogAtTheThresholdIsCopiedBackByTheWorkerAndNeverByTheCommit) {
  struct Case {
    const char *name;
    int thresholdPages;
    qint64 rowsInTheFile;
  };
  for (const Case &c : {Case{"below the threshold", 1'000'000, 0}, Case{"at the threshold", 1, 1500}}) {
    SCOPED_TRACE(c.name);
    writer->exec("DELETE FROM t");
    writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    {
      const auto checkpointer = WalCheckpointer::install(*writer, c.thresholdPages);
      ASSERT_NE(checkpointer, nullptr);
      writeManyPages();
      // Going, it waits for the checkpoint in hand.
    }
    EXPECT_EQ(rowsInTheFile(), c.rowsInTheFile);
  }
}

// Commits one after another never leave the whole log copied for the worker, so the log would
// never start again and every commit would ask for another checkpoint: the commit after the
// worker's copies the few pages written meanwhile.
TEST_F(WalCheckpointerTest, SmallCommitsOneAfterAnotherKeepTheLogShortAndCopiedBack) {
  constexpr int threshold = 40;
  auto checkpointer = WalCheckpointer::install(*writer, threshold);
  ASSERT_NE(checkpointer, nullptr);
  SqliteStatement insert = writer->prepare("INSERT INTO t (body) VALUES (randomblob(3000))");
  qint64 longestLog = 0;
  for (int i = 0; i < 3000; ++i) {
    insert.run();
    longestLog = std::max(longestLog, QFileInfo(path() + QStringLiteral("-wal")).size());
  }
  SqliteStatement pageSize = writer->prepare("PRAGMA page_size");
  ASSERT_TRUE(pageSize.step());
  // A log frame is a page and its header; the log stays within a few thresholds, however far
  // behind the writer a loaded machine keeps the worker (it grew to some 230 without end).
  EXPECT_LT(longestLog, 10 * threshold * (pageSize.columnInt64(0) + 24));
  // Going, it waits for the checkpoint in hand, which the file is copied without.
  checkpointer.reset();
  EXPECT_GT(rowsInTheFile(), 3000 - 10 * threshold);
}

// The commit after the worker's checkpoint leaves the pages written meanwhile to the worker, which
// copies them in the next pause between commits, however long the log: copying them itself cost
// the committing thread a sync of the file (some 40 ms within a pulled page).
TEST_F(WalCheckpointerTest, TheRestAfterTheWorkersCheckpointIsTheWorkers) {
  constexpr int threshold = 40;
  struct Case {
    const char *name;
    int firstRows;
  };
  for (const Case &c : {Case{"a short log", threshold + 10},
                        Case{"a long log", WalCheckpointer::longThresholds * threshold + 10}}) {
    SCOPED_TRACE(c.name);
    writer->exec("DELETE FROM t");
    writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::vector<std::function<void()>> asked;
    const auto checkpointer =
        WalCheckpointer::install(*writer, threshold, [&](std::function<void()> checkpoint) {
          asked.push_back(std::move(checkpoint));
        });
    ASSERT_NE(checkpointer, nullptr);
    SqliteStatement insert = writer->prepare("INSERT INTO t (body) VALUES (randomblob(3000))");
    writer->exec("BEGIN");
    for (int i = 0; i < c.firstRows; ++i)
      insert.run();
    writer->exec("COMMIT");
    ASSERT_EQ(asked.size(), 1u);
    // A row written while the worker copies: a reader of the log before it keeps the worker from
    // copying the pages it changed, so the file alone does not hold all rows yet.
    const auto reader = openSqliteFile(path());
    reader->exec("BEGIN");
    reader->exec("SELECT COUNT(*) FROM t");
    insert.run();
    std::exchange(asked, {}).front()();
    reader->exec("COMMIT");
    ASSERT_LT(rowsInTheFile(), c.firstRows + 1);

    insert.run();
    EXPECT_LT(rowsInTheFile(), c.firstRows + 2);
    EXPECT_EQ(asked.size(), 1u);
    for (const auto &checkpoint : std::exchange(asked, {}))
      checkpoint();
    EXPECT_EQ(rowsInTheFile(), c.firstRows + 2);
  }
}

// The first write into a log copied back whole starts it again from its first frame, which syncs
// the log's header on the writing thread (up to 800 ms on a loaded disk): the worker starts it
// again itself, so that the writer's next commit goes on after it.
TEST_F(WalCheckpointerTest, TheWorkerStartsTheLogAgainAndTheWritersNextCommitGoesOnAfterIt) {
  // The salts in the log's header, which a new start of the log changes.
  const auto logSalts = [this] {
    QFile log(path() + QStringLiteral("-wal"));
    return log.open(QIODevice::ReadOnly) ? log.read(24).mid(16) : QByteArray();
  };
  std::vector<std::function<void()>> asked;
  const auto checkpointer = WalCheckpointer::install(
      *writer, 40, [&](std::function<void()> checkpoint) { asked.push_back(std::move(checkpoint)); });
  ASSERT_NE(checkpointer, nullptr);
  writeManyPages();
  ASSERT_EQ(asked.size(), 1u);
  const QByteArray written = logSalts();
  ASSERT_EQ(written.size(), 8);
  std::exchange(asked, {}).front()();
  const QByteArray started = logSalts();
  EXPECT_NE(started, written);
  EXPECT_EQ(rowsInTheFile(), 1500);

  writer->exec("INSERT INTO t (body) VALUES (randomblob(3000))");
  EXPECT_EQ(logSalts(), started);
  SqliteStatement count = writer->prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.columnInt64(0), 1501);
}

// The worker copies again what was committed while it copied, until it finds nothing new: with no
// commit after its first copy, the last rows would stay in the log alone and the log would go on
// growing.
TEST_F(WalCheckpointerTest, TheWorkerCopiesWhatWasCommittedWhileItCopiedAndTheNextWriteStartsTheLogAgain) {
  std::vector<std::thread> workers;
  std::atomic<int> started = 0;
  auto checkpointer = WalCheckpointer::install(*writer, WalCheckpointer::defaultThresholdPages,
                                               [&](std::function<void()> checkpoint) {
                                                 workers.emplace_back([&started, checkpoint] {
                                                   ++started;
                                                   started.notify_all();
                                                   checkpoint();
                                                 });
                                               });
  ASSERT_NE(checkpointer, nullptr);
  writeManyPages();
  ASSERT_EQ(workers.size(), 1u);
  started.wait(0);
  SqliteStatement insert = writer->prepare("INSERT INTO t (body) VALUES (randomblob(3000))");
  for (int i = 0; i < 3; ++i)
    insert.run();
  // A commit after the worker's copy asks for another, on a worker of its own.
  const auto joinWorkers = [&] {
    for (std::thread &worker : workers)
      worker.join();
    workers.clear();
  };
  joinWorkers();
  EXPECT_EQ(rowsInTheFile(), 1503);
  const QString log = path() + QStringLiteral("-wal");
  const qint64 logSize = QFileInfo(log).size();
  insert.run();
  joinWorkers();
  EXPECT_EQ(QFileInfo(log).size(), logSize);
}

TEST_F(WalCheckpointerTest, GoingItGivesTheCheckpointsBackToSqlite) {
  WalCheckpointer::install(*writer, 1'000'000).reset();
  writeManyPages();
  EXPECT_EQ(rowsInTheFile(), 1500);
}

TEST_F(WalCheckpointerTest, ADatabaseWithoutAFileHasNone) {
  const auto memory = openSqliteFile(QStringLiteral(":memory:"));
  EXPECT_EQ(WalCheckpointer::install(*memory), nullptr);
}

} // namespace
} // namespace ostrel
