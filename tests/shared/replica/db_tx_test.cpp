/*
 * Runs DbTx::inTx against a real SQLite file and checks how a transaction ends: commit on a normal
 * return, rollback when the body or the COMMIT throws, with the failure passed on to the caller.
 * The fixture gives each test a new database with one table t, whose row count shows what
 * survived.
 */
#include "shared/replica/db_tx.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace ostrel {
namespace {

struct BodyFailure : std::runtime_error {
  BodyFailure() : std::runtime_error("body failed") {}
};

class DbTxTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = openSqliteFile(dir.filePath(QStringLiteral("test.db")));
    db->exec("CREATE TABLE t (x INTEGER)");
  }

  // Reads through the same connection as the writes, so it would also see rows of a transaction
  // still open.
  qint64 count() {
    SqliteStatement select = db->prepare("SELECT COUNT(*) FROM t");
    select.step();
    return select.columnInt64(0);
  }

  // Declared before db so that it is destroyed after it: the connection closes before the
  // directory is removed.
  QTemporaryDir dir;
  std::unique_ptr<SqliteDb> db;
};

TEST_F(DbTxTest, CommitsAndGivesTheBodysResult) {
  const int result = DbTx::inTx(*db, [&] {
    db->exec("INSERT INTO t VALUES (1)");
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(count(), 1);
  // A body without a result works too. SQLite refuses a BEGIN inside an open transaction, so this
  // call also shows that the first one ended.
  DbTx::inTx(*db, [&] { db->exec("INSERT INTO t VALUES (2)"); });
  EXPECT_EQ(count(), 2);
}

TEST_F(DbTxTest, AFailingBodyLeavesNothingAndItsOwnFailurePropagates) {
  EXPECT_THROW(DbTx::inTx(*db,
                          [&] {
                            db->exec("INSERT INTO t VALUES (1)");
                            throw BodyFailure();
                          }),
               BodyFailure);
  EXPECT_EQ(count(), 0);
  // The connection is out of the transaction: a new one can begin.
  EXPECT_NO_THROW(DbTx::inTx(*db, [&] { db->exec("INSERT INTO t VALUES (2)"); }));
  EXPECT_EQ(count(), 1);
}

TEST_F(DbTxTest, AFailingRollbackDoesNotHideTheBodysFailure) {
  // The body ends the transaction itself, so the wrapper's ROLLBACK fails.
  EXPECT_THROW(DbTx::inTx(*db,
                          [&] {
                            db->exec("INSERT INTO t VALUES (1)");
                            db->exec("ROLLBACK");
                            throw BodyFailure();
                          }),
               BodyFailure);
  EXPECT_EQ(count(), 0);
}

TEST_F(DbTxTest, AFailingCommitRollsBackAndPropagates) {
  // A deferred foreign key is checked only at COMMIT.
  db->exec("PRAGMA foreign_keys=ON");
  db->exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  db->exec("CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  EXPECT_THROW(DbTx::inTx(*db,
                          [&] {
                            db->exec("INSERT INTO t VALUES (1)");
                            // No parent 7 exists, yet the insert succeeds; the violation surfaces
                            // once the body has returned.
                            db->exec("INSERT INTO child VALUES (7)");
                          }),
               SqliteError);
  // SQLite keeps a transaction open when COMMIT fails on a foreign key, so the row in t disappears
  // only through an explicit rollback.
  EXPECT_EQ(count(), 0);
  EXPECT_NO_THROW(DbTx::inTx(*db, [&] { db->exec("INSERT INTO t VALUES (2)"); }));
}

} // namespace
} // namespace ostrel
