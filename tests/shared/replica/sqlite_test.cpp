/*
 * Tests the SQLite wrapper on a real database file in a temporary directory: binding and reading
 * values, reuse of prepared statements, errors and opening a file. Scope matters here, since a
 * statement is free for reuse once its object is gone; the inner braces end one use before the
 * same SQL is prepared again.
 */
#include "shared/replica/sqlite.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace ostrel {
namespace {

class SqliteTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = openSqliteFile(dir.filePath(QStringLiteral("test.db")));
    db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size INTEGER)");
  }

  // Declared before `db`, so it is destroyed after it: the database is closed before its directory
  // is removed.
  QTemporaryDir dir;
  std::unique_ptr<SqliteDb> db;
};

TEST_F(SqliteTest, BindsEveryKindOfValueAndReadsItBack) {
  const QString cyrillic = QStringLiteral("Задача «один» 🦉");
  {
    SqliteStatement insert = db->prepare("INSERT INTO t (id, name, size) VALUES (?, ?, ?)");
    // Parameters are numbered from 1, while the columns read below are numbered from 0. An empty
    // optional is bound as NULL.
    insert.bind(1, qint64(1)).bind(2, cyrillic).bind(3, std::optional<qint64>());
    insert.run();
    EXPECT_EQ(insert.changes(), 1);
  }
  {
    SqliteStatement insert = db->prepare("INSERT INTO t (id, name, size) VALUES (?, ?, ?)");
    insert.bind(1, SqlValue(qint64(2))).bindText(2, "utf8 text").bind(3, std::optional<qint64>(7));
    insert.run();
  }
  {
    SqliteStatement insert = db->prepare("INSERT INTO t (id, name, size) VALUES (?, ?, ?)");
    insert.bind(1, 3).bind(2, std::optional<QString>()).bind(3, SqlValue(nullptr));
    insert.run();
  }

  SqliteStatement select = db->prepare("SELECT id, name, size FROM t ORDER BY id");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.columnText(1), cyrillic);
  EXPECT_TRUE(select.isNull(2));
  EXPECT_EQ(select.rowJson(), (Json{{"id", 1}, {"name", cyrillic.toStdString()}, {"size", nullptr}}));
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.columnName(1), QStringLiteral("name"));
  EXPECT_EQ(select.columnText(1), QStringLiteral("utf8 text"));
  EXPECT_EQ(select.columnInt64(2), 7);
  ASSERT_TRUE(select.step());
  EXPECT_TRUE(select.isNull(1));
  EXPECT_FALSE(select.step());
}

TEST_F(SqliteTest, ReusesTheCachedStatementWithFreshBindings) {
  for (qint64 id = 1; id <= 3; ++id) {
    // The object goes away at the end of each turn, so the next prepare() of the same text can
    // take up the cached statement.
    SqliteStatement insert = db->prepare("INSERT INTO t (id, name) VALUES (?, ?)");
    insert.bind(1, id).bind(2, QString::number(id));
    insert.run();
  }
  // A bound parameter left unset on reuse must read as NULL, not as the
  // value of the previous use.
  {
    SqliteStatement insert = db->prepare("INSERT INTO t (id, name) VALUES (?, ?)");
    // Parameter 2 is left out on purpose. The last turn of the loop bound "3" there, which must
    // not show up in row 4.
    insert.bind(1, qint64(4));
    insert.run();
  }
  SqliteStatement select = db->prepare("SELECT name FROM t WHERE id = ?");
  select.bind(1, qint64(4));
  ASSERT_TRUE(select.step());
  EXPECT_TRUE(select.isNull(0));
}

TEST_F(SqliteTest, NestedUseOfOneTextGetsItsOwnStatement) {
  db->exec("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b')");
  const std::string_view sql = "SELECT name FROM t WHERE id = ?";
  SqliteStatement outer = db->prepare(sql);
  outer.bind(1, qint64(1));
  ASSERT_TRUE(outer.step());
  {
    // The outer statement is still on its row. If both shared one statement, this bind and step
    // would move it on and the outer read below would give "b".
    SqliteStatement inner = db->prepare(sql);
    inner.bind(1, qint64(2));
    ASSERT_TRUE(inner.step());
    EXPECT_EQ(inner.columnText(0), QStringLiteral("b"));
  }
  EXPECT_EQ(outer.columnText(0), QStringLiteral("a"));
}

TEST_F(SqliteTest, FailuresCarrySqlitesMessageAndTheStatementButNoBoundValue) {
  db->exec("INSERT INTO t (id, name) VALUES (1, 'a')");
  try {
    SqliteStatement insert = db->prepare("INSERT INTO t (id, name) VALUES (?, ?)");
    insert.bind(1, qint64(1)).bind(2, QStringLiteral("secret-value"));
    insert.run();
    FAIL() << "a duplicate primary key was accepted";
  } catch (const SqliteError &error) {
    EXPECT_TRUE(error.sqliteMessage().contains(QStringLiteral("UNIQUE constraint failed")));
    EXPECT_EQ(error.sql(), QStringLiteral("INSERT INTO t (id, name) VALUES (?, ?)"));
    EXPECT_TRUE(error.message().contains(error.sql()));
    EXPECT_FALSE(error.message().contains(QStringLiteral("secret-value")));
  }
  // The failed statement was reset and can run again.
  SqliteStatement insert = db->prepare("INSERT INTO t (id, name) VALUES (?, ?)");
  // Uses the same SQL text as the insert that failed, now with an id that is free.
  insert.bind(1, qint64(2)).bind(2, QStringLiteral("b"));
  EXPECT_NO_THROW(insert.run());

  // An unknown column is reported by prepare() itself, before anything is run.
  EXPECT_THROW(db->prepare("SELECT nope FROM t"), SqliteError);
}

TEST(OpenSqliteFile, FailsWithSqlitesMessageForAPathThatCannotBeCreated) {
  QTemporaryDir dir;
  // SQLite creates a missing file but not the directories above it.
  EXPECT_THROW(openSqliteFile(dir.filePath(QStringLiteral("missing/dir/test.db"))), SqliteError);
}

TEST(OpenSqliteFile, TakesThePathAsAPlainFileNameNotAUri) {
  QTemporaryDir dir;
  // In a SQLite URI, `?mode=ro` would be a parameter asking for read-only access. Here it is part
  // of the name, so the table can be created and the file exists under the full text.
  const QString name = dir.filePath(QStringLiteral("file:odd?mode=ro.db"));
  auto db = openSqliteFile(name);
  db->exec("CREATE TABLE t (x)");
  EXPECT_TRUE(QFile::exists(name));
}

} // namespace
} // namespace ostrel
