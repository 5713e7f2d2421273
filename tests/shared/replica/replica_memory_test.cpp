#include "shared/replica/replica_fixture.h"
#include "shared/replica/sqlite.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <QFile>

namespace ostrel {
namespace {

using namespace ostrel::test;

constexpr qint64 kb = 1024;
constexpr qint64 mb = 1024 * kb;

// The bytes the replica's connection holds in its page cache.
qint64 cachedBytes(const Replica &replica) {
  int used = 0;
  int highest = 0;
  sqlite3_db_status(replica.db().handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used;
}

// The bytes of the file at `path` that this process has resident through its maps.
qint64 residentMappedBytes(const QString &path) {
  QFile maps(QStringLiteral("/proc/self/smaps"));
  if (!maps.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray name = path.toUtf8();
  qint64 bytes = 0;
  bool inFile = false;
  for (const QByteArray &line : maps.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // A map's first line: its range, rights, offset, device, inode and file.
    if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':'))
      inFile = fields.size() >= 6 && fields[5] == name;
    else if (inFile && fields.size() >= 2 && fields[0] == "Rss:")
      bytes += fields[1].toLongLong() * kb;
  }
  return bytes;
}

class ReplicaMemoryTest : public ReplicaFixture {
protected:
  // Writes `megabytes` of meta rows, `perTransaction` megabytes in each transaction, and copies
  // the log back into the file, so that reads find the rows in the file itself.
  static void writeRows(Replica &replica, int megabytes, int perTransaction = 1) {
    const QString value(1000, QLatin1Char('x'));
    for (int transaction = 0; transaction < megabytes / perTransaction; ++transaction) {
      replica.db().exec("BEGIN");
      for (int row = 0; row < 1000 * perTransaction; ++row)
        replica.setMeta(QStringLiteral("bulk-%1-%2").arg(transaction).arg(row), value);
      replica.db().exec("COMMIT");
    }
    replica.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  static qint64 storedLength(const Replica &replica) {
    return scalar(replica, "SELECT SUM(LENGTH(value)) FROM meta WHERE key LIKE 'bulk-%'");
  }
};

TEST_F(ReplicaMemoryTest, WritesKeepAtMostEightMegabytesOfPageCache) {
  auto replica = openReplica();
  // Large transactions: the checkpointer's write that starts the log again makes the connection
  // read its pages anew, so the cache holds at least what the last transaction wrote.
  writeRows(*replica, 24, 8);
  EXPECT_GT(cachedBytes(*replica), 4 * mb);
  EXPECT_LE(cachedBytes(*replica), 9 * mb);
}

TEST_F(ReplicaMemoryTest, ReleasingMemoryGivesBackTheCacheAndTheMappedPagesAndReadsMapThemAgain) {
  auto replica = openReplica();
  writeRows(*replica, 8);
  // Before a read: the checkpointer's write that starts the log again makes the connection's
  // next transaction read its pages anew.
  ASSERT_GT(cachedBytes(*replica), 1 * mb);
  const qint64 length = storedLength(*replica);
  ASSERT_EQ(length, 8 * 1000 * 1000);
  ASSERT_GT(residentMappedBytes(path()), 4 * mb);

  replica->releaseMemory();
  EXPECT_LT(residentMappedBytes(path()), 256 * kb);
  EXPECT_LT(cachedBytes(*replica), 256 * kb);

  EXPECT_EQ(storedLength(*replica), length);
  EXPECT_GT(residentMappedBytes(path()), 4 * mb);
}

TEST_F(ReplicaMemoryTest, OpeningAFileGivesBackWhatItsIndexRebuildRead) {
  {
    auto replica = openReplica();
    std::vector<Op> ops;
    for (int i = 0; i < 2000; ++i) {
      TaskRow task = taskRow(QStringLiteral("T%1").arg(i), {startMs + i, 0, otherDevice});
      task.description = QString(4000, QLatin1Char('a' + i % 26));
      ops.push_back(opOf(task, OpType::upsertTask, newUlid()));
    }
    replica->applyRemote(std::move(ops));
    // Without its stamp the search index is not known to match the rows: the next open indexes
    // every task again.
    replica->db().exec("DELETE FROM meta WHERE key = 'search_index'");
  }
  auto replica = openReplica();
  EXPECT_LT(residentMappedBytes(path()), 256 * kb);
  EXPECT_LT(cachedBytes(*replica), 256 * kb);
}

TEST_F(ReplicaMemoryTest, CountingTheUnreadFiguresAnewGivesBackWhatItRead) {
  {
    auto replica = openReplica();
    std::vector<Op> ops{
        opOf(taskRow(QStringLiteral("T1"), {startMs, 0, otherDevice}), OpType::upsertTask, newUlid())};
    for (int i = 0; i < 2000; ++i) {
      CommentRow comment =
          commentRow(newUlid(), QStringLiteral("T1"), QString(4000, QLatin1Char('a' + i % 26)),
                     {startMs + 1 + i, 0, otherDevice});
      ops.push_back(opOf(comment, OpType::upsertComment, newUlid()));
    }
    replica->applyRemote(std::move(ops));
  }
  auto replica = openReplica();
  // A member and an epoch the figures were never counted for: every comment is read again.
  const QHash<QString, ProjectUnread> figures = replica->projectUnread(
      {QStringLiteral("M-reader"), {startMs, 0, localDevice}, QStringLiteral("Читатель")},
      {QStringLiteral("P1")});
  EXPECT_EQ(figures.value(QStringLiteral("P1")).tasks, 1);
  EXPECT_LT(residentMappedBytes(path()), 256 * kb);
  EXPECT_LT(cachedBytes(*replica), 256 * kb);
}

} // namespace
} // namespace ostrel
