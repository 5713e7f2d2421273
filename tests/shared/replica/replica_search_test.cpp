/*
 * Checks which tasks searchTasks returns, in what order, and with what link and snippet. Tests
 * write projects, tasks and comments as logged operations with steadily rising versions, then
 * compare the hits. A task gives at most one hit: title matches come first, then description
 * matches, then comment matches, newest first within each group, fifty in total. Because recency
 * comes from the versions, the order of the add calls in a test decides the expected order.
 */
#include "replica_fixture.h"

#include "../model/test_printers.h"

#include <ostream>

namespace ostrel {

// Lets a failed comparison show links and snippets. GoogleTest finds PrintTo by argument-dependent
// lookup, so it has to stand in the namespace of the hit type and not in the test namespace.
void PrintTo(const TaskSearchHit &hit, std::ostream *out) {
  *out << hit.link().toStdString() << " \"" << hit.snippet.toStdString() << "\"";
}

namespace test {
namespace {

const QString projectA = QStringLiteral("PA");
const QString projectB = QStringLiteral("PB");

QStringList linksOf(const std::vector<TaskSearchHit> &hits) {
  QStringList links;
  for (const TaskSearchHit &hit : hits)
    links << hit.link();
  return links;
}

class ReplicaSearchTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
    write(projectRow(projectA, QStringLiteral("AB"), startMs, next()), OpType::upsertProject);
    write(projectRow(projectB, QStringLiteral("CD"), startMs, next()), OpType::upsertProject);
  }

  // Each call gives a later version than the one before.
  HlcVersion next() { return {startMs + ++m_step, 0, otherDevice}; }

  // The fresh ULID gives each operation its own id. A failed ASSERT here leaves only this helper,
  // so the calling test goes on with the row missing.
  void write(const VersionedRow &row, const char *opType) {
    ASSERT_TRUE(replica->appendOp(opOf(row, opType, newUlid()))) << row.rowId().toStdString();
  }
  // A task numbered `number` (none: not yet numbered by the service).
  void addTask(const QString &id, std::optional<qint64> number, const QString &title,
               const QString &description = QStringLiteral("Описание"), const QString &projectId = projectA) {
    TaskRow task = taskRow(id, next(), title);
    task.projectId = projectId;
    // This is the number in the task's link: 12 in project AB gives /AB-12.
    task.projectOrder = number;
    task.description = description;
    write(task, OpType::upsertTask);
  }
  void addComment(const QString &id, const QString &taskId, const QString &message) {
    write(commentRow(id, taskId, message, next()), OpType::upsertComment);
  }

  std::unique_ptr<Replica> replica;

private:
  // SetUp spends steps 1 and 2 on the two projects, so the first row a test adds gets startMs + 3.
  qint64 m_step = 0;
};

TEST(TaskSearchHitTest, LinkOpensTheTaskAndTheComment) {
  // The fields are project key, number, title, snippet and comment id. Without a comment id the
  // link has no query part.
  EXPECT_EQ((TaskSearchHit{QStringLiteral("AB"), 12, QStringLiteral("t"), QStringLiteral("t"), std::nullopt}
                 .link()),
            QStringLiteral("/AB-12"));
  EXPECT_EQ((TaskSearchHit{QStringLiteral("AB"), 12, QStringLiteral("t"), QStringLiteral("m"),
                           QStringLiteral("01HCOMMENT")}
                 .link()),
            QStringLiteral("/AB-12?comment_id=01HCOMMENT"));
}

TEST_F(ReplicaSearchTest, BlankQueryFindsNothing) {
  // The title holds runs of spaces, so a blank query that was not trimmed away would match it.
  addTask(QStringLiteral("T1"), 1, QStringLiteral("  spaced  "));
  for (const char *query : {"", " ", "  \t\n "})
    EXPECT_TRUE(replica->searchTasks(QString::fromLatin1(query)).empty()) << '"' << query << '"';
}

TEST_F(ReplicaSearchTest, MatchesWithoutRegardToCaseAndKeepsTheStoredText) {
  // The query "AB" is shorter than a trigram and must still match. It is also the key of the
  // project that holds all three tasks, yet only T1 is expected, so the key itself is not
  // searched.
  addTask(QStringLiteral("T1"), 1, QStringLiteral("abc"));
  addTask(QStringLiteral("T2"), 2, QStringLiteral("Сломалась ЗАГРУЗКА файлов"));
  addTask(QStringLiteral("T3"), 3, QStringLiteral("Другое"), QStringLiteral("Ёлка в Офисе"));

  const struct {
    const char *query;
    TaskSearchHit expected;
  } cases[] = {
      {"AB", {QStringLiteral("AB"), 1, QStringLiteral("abc"), QStringLiteral("abc"), std::nullopt}},
      {"  загрузка ",
       {QStringLiteral("AB"), 2, QStringLiteral("Сломалась ЗАГРУЗКА файлов"),
        QStringLiteral("Сломалась ЗАГРУЗКА файлов"), std::nullopt}},
      {"ёЛКА В оФ",
       {QStringLiteral("AB"), 3, QStringLiteral("Другое"), QStringLiteral("Ёлка в Офисе"), std::nullopt}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(replica->searchTasks(QString::fromUtf8(c.query)), std::vector<TaskSearchHit>{c.expected})
        << c.query;
  }
}

TEST_F(ReplicaSearchTest, OneHitPerTaskTitleFirstThenDescriptionThenNewestComment) {
  // Matches in title, description and comment at once, but only the title hit may remain.
  addTask(QStringLiteral("T-both"), 1, QStringLiteral("Баг в отчёте"), QStringLiteral("Баг виден всем"));
  addComment(QStringLiteral("C-on-both"), QStringLiteral("T-both"), QStringLiteral("Тот же баг"));
  addTask(QStringLiteral("T-comments"), 2, QStringLiteral("Отчёт"), QStringLiteral("Без слов"));
  addComment(QStringLiteral("C-older"), QStringLiteral("T-comments"), QStringLiteral("Первый баг"));
  addComment(QStringLiteral("C-newer"), QStringLiteral("T-comments"), QStringLiteral("Второй баг"));
  // The newest comment of this task does not match, so the hit must come from the newest matching
  // one, C-newer.
  addComment(QStringLiteral("C-miss"), QStringLiteral("T-comments"), QStringLiteral("Ничего"));
  // Changed last, yet a description hit stays behind every title hit.
  addTask(QStringLiteral("T-description"), 3, QStringLiteral("Отчёт"), QStringLiteral("Есть баг"));

  const std::vector<TaskSearchHit> hits = replica->searchTasks(QStringLiteral("баг"));
  EXPECT_EQ(linksOf(hits), (QStringList{QStringLiteral("/AB-1"), QStringLiteral("/AB-3"),
                                        QStringLiteral("/AB-2?comment_id=C-newer")}));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].snippet, QStringLiteral("Баг в отчёте"));
  EXPECT_EQ(hits[1].snippet, QStringLiteral("Есть баг"));
  EXPECT_EQ(hits[2].snippet, QStringLiteral("Второй баг"));
  // A comment hit keeps the task's title, while its snippet is the comment's text.
  EXPECT_EQ(hits[2].title, QStringLiteral("Отчёт"));
}

TEST_F(ReplicaSearchTest, UnnumberedAndDeletedTasksAreNeverFound) {
  addTask(QStringLiteral("T-unnumbered"), std::nullopt, QStringLiteral("Поиск"), QStringLiteral("Поиск"));
  addComment(QStringLiteral("C-unnumbered"), QStringLiteral("T-unnumbered"), QStringLiteral("Поиск"));
  addTask(QStringLiteral("T-deleted"), 1, QStringLiteral("Поиск"));
  // The stored row is read back so that only the flag and the version change. The version must be
  // later than the stored one for the deletion to win.
  TaskRow deleted = replica->task(QStringLiteral("T-deleted")).value();
  deleted.deleted = true;
  const HlcVersion version = next();
  deleted.setVersion(version.stamp(), version.deviceId);
  write(deleted, OpType::upsertTask);
  // The comment itself is live; its deleted task must keep it out.
  addComment(QStringLiteral("C-deleted-task"), QStringLiteral("T-deleted"), QStringLiteral("Поиск"));
  addTask(QStringLiteral("T-live"), 2, QStringLiteral("Другое"));
  // The opposite case: the task is live and only its matching comment is deleted.
  CommentRow gone =
      commentRow(QStringLiteral("C-gone"), QStringLiteral("T-live"), QStringLiteral("Поиск"), next());
  gone.deleted = true;
  write(gone, OpType::upsertComment);

  EXPECT_TRUE(replica->searchTasks(QStringLiteral("поиск")).empty());
}

TEST_F(ReplicaSearchTest, ProjectFilterIsABoundValue) {
  addTask(QStringLiteral("T-a"), 1, QStringLiteral("Общая задача"));
  // Both tasks have number 1, since numbers belong to a project, and only the key tells their
  // links apart. This one matches through its comment alone, so the filter is tried on comment
  // hits too.
  addTask(QStringLiteral("T-b"), 1, QStringLiteral("Другая"), QStringLiteral("Описание"), projectB);
  addComment(QStringLiteral("C-b"), QStringLiteral("T-b"), QStringLiteral("Тоже общая"));

  EXPECT_EQ(linksOf(replica->searchTasks(QStringLiteral("общая"))),
            (QStringList{QStringLiteral("/AB-1"), QStringLiteral("/CD-1?comment_id=C-b")}));
  EXPECT_EQ(linksOf(replica->searchTasks(QStringLiteral("общая"), projectB)),
            QStringList{QStringLiteral("/CD-1?comment_id=C-b")});
  // Pasted into the SQL text, this quote would close the literal and the OR would admit every
  // project. As a bound value it is just an id that no project has.
  EXPECT_TRUE(replica->searchTasks(QStringLiteral("общая"), QStringLiteral("PA' OR '1'='1")).empty());
}

TEST_F(ReplicaSearchTest, SixtyTitleMatchesGiveTheFiftyNewest) {
  for (int i = 1; i <= 60; ++i)
    addTask(QStringLiteral("T%1").arg(i), i, QStringLiteral("Релиз %1").arg(i));
  addTask(QStringLiteral("T-description"), 61, QStringLiteral("Другое"), QStringLiteral("релиз"));
  // The description and comment matches are the newest rows, yet sixty title matches already fill
  // the limit.
  addComment(QStringLiteral("C1"), QStringLiteral("T-description"), QStringLiteral("релиз"));

  QStringList expected;
  // Runs from 60 down to 11, which is fifty links; the ten oldest titles fall out.
  for (int i = 60; i > 10; --i)
    expected << QStringLiteral("/AB-%1").arg(i);
  EXPECT_EQ(linksOf(replica->searchTasks(QStringLiteral("релиз"))), expected);
}

TEST_F(ReplicaSearchTest, FiftyTaskHitsSkipTheCommentPass) {
  for (int i = 1; i <= 40; ++i)
    addTask(QStringLiteral("D%1").arg(i), 100 + i, QStringLiteral("Другое"),
            QStringLiteral("Сборка %1").arg(i));
  // Titles are written after the descriptions. Thirty title hits leave room for twenty of the
  // forty description hits, the newest ones: D40 to D21, numbered 140 to 121.
  for (int i = 1; i <= 30; ++i)
    addTask(QStringLiteral("T%1").arg(i), i, QStringLiteral("Сборка %1").arg(i));
  addTask(QStringLiteral("T-comment"), 200, QStringLiteral("Другое"));
  // The latest match of all, but thirty and twenty already make fifty, so it must not appear.
  addComment(QStringLiteral("C1"), QStringLiteral("T-comment"), QStringLiteral("сборка"));

  QStringList expected;
  for (int i = 30; i >= 1; --i)
    expected << QStringLiteral("/AB-%1").arg(i);
  for (int i = 40; i > 20; --i)
    expected << QStringLiteral("/AB-%1").arg(100 + i);
  EXPECT_EQ(linksOf(replica->searchTasks(QStringLiteral("сборка"))), expected);
}

TEST_F(ReplicaSearchTest, CommentHitsFillUpToFifty) {
  // Forty-five title hits leave five places for ten matching comments.
  for (int i = 1; i <= 45; ++i)
    addTask(QStringLiteral("T%1").arg(i), i, QStringLiteral("Деплой %1").arg(i));
  for (int i = 1; i <= 10; ++i) {
    addTask(QStringLiteral("C-task%1").arg(i), 100 + i, QStringLiteral("Другое"));
    addComment(QStringLiteral("C%1").arg(i), QStringLiteral("C-task%1").arg(i), QStringLiteral("деплой"));
  }

  const QStringList links = linksOf(replica->searchTasks(QStringLiteral("деплой")));
  ASSERT_EQ(links.size(), 50);
  // The last title hit is the oldest task, and comment hits begin right after it at index 45.
  EXPECT_EQ(links[44], QStringLiteral("/AB-1"));
  EXPECT_EQ(links.mid(45),
            (QStringList{QStringLiteral("/AB-110?comment_id=C10"), QStringLiteral("/AB-109?comment_id=C9"),
                         QStringLiteral("/AB-108?comment_id=C8"), QStringLiteral("/AB-107?comment_id=C7"),
                         QStringLiteral("/AB-106?comment_id=C6")}));
}

} // namespace
} // namespace test
} // namespace ostrel
