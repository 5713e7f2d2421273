#include "shared/replica/wal_checkpointer.h"

#include "shared/replica/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>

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
