/*
 * Checks the exact text buildProjectContext makes from a task list and a token budget: a header
 * line per task, then an indented body of description and comment thread. Two limits act together:
 * the budget, spent on bodies in list order, and a character allowance that depends on the task's
 * position. Tests of the allowance pass kAmpleBudget so that the budget does not interfere.
 */
#include "shared/project_context.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr int kAmpleBudget = 1'000'000;

ContextTask task(const QString &id, const QString &description = {},
                 const QList<ContextComment> &comments = {}) {
  ContextTask t;
  t.id = id;
  t.status = QStringLiteral("todo");
  t.title = QStringLiteral("Title ") + id;
  t.description = description;
  t.created = QDateTime(QDate(2024, 12, 31), QTime(23, 30));
  t.authorName = QStringLiteral("Ann");
  t.comments = comments;
  return t;
}

QString header(const QString &id) {
  return QStringLiteral("- [todo] 2024-12-31 Title %1(id=%1, автор: Ann, исполнитель: —)").arg(id);
}

TEST(ProjectContext, HeaderLines) {
  ContextTask full = task("t1");
  full.performerName = QStringLiteral("Bob");
  full.deadline = QDateTime(QDate(2025, 1, 5), QTime(0, 0));
  ContextTask bare = task("t2");
  bare.authorName.reset();
  bare.created = QDateTime();
  // A deadline that is set but invalid prints as a dash, while t3's unset deadline drops the field
  // altogether.
  bare.deadline = QDateTime();
  EXPECT_EQ(buildProjectContext({full, task("t3"), bare}, 0),
            "- [todo] 2024-12-31 Title t1(id=t1, автор: Ann, исполнитель: Bob, до: 2025-01-05)\n" +
                header("t3") + "\n- [todo] — Title t2(id=t2, автор: —, исполнитель: —, до: —)");
  EXPECT_EQ(buildProjectContext({}, kAmpleBudget), "");
}

TEST(ProjectContext, BodyIsIndentedDescriptionThenThreadWithEveryLineBreakIndented) {
  // The description is trimmed before it is indented, and the line of two spaces is the indented
  // blank line that separates it from the thread.
  const ContextTask t = task("t1", "  line1\nline2\n ", {{"Bob", "ok\nthanks"}, {"?", "hm"}});
  EXPECT_EQ(buildProjectContext({t, task("t2")}, kAmpleBudget),
            header("t1") + "\n  line1\n  line2\n  \n  Bob: ok\n  thanks\n  ?: hm\n" + header("t2"));
}

TEST(ProjectContext, ABodyCostsItsUtf16LengthOverThreeRoundedUpAndIsShownWholeOrNotAtAll) {
  // "abcd" costs 2 of the 3 tokens; "😀😀" is four units, 2 tokens, and no longer fits;
  // the later "😀x" costs 1 and still does.
  const QList<ContextTask> tasks = {task("a", "abcd"), task("b", "😀😀"), task("c", "😀x")};
  EXPECT_EQ(buildProjectContext(tasks, 3),
            header("a") + "\n  abcd\n" + header("b") + "\n" + header("c") + "\n  😀x");
  // The first two bodies use 2 + 2 tokens, so nothing is left for c, which still keeps its header.
  EXPECT_EQ(buildProjectContext(tasks, 4),
            header("a") + "\n  abcd\n" + header("b") + "\n  😀😀\n" + header("c"));
}

TEST(ProjectContext, AllowancesShrinkByAFifthDownToTheFloor) {
  // Indexed by task position, fractions dropped: 2000 gives 1600, 1024 gives 819. After 335 a
  // fifth less would be 268, so the floor of 300 holds from there on.
  const int allowances[] = {2000, 1600, 1280, 1024, 819, 655, 524, 419, 335, 300, 300, 300};
  QList<ContextTask> fitting;
  QList<ContextTask> tooLong;
  QStringList headersOnly;
  for (const int n : allowances) {
    const QString id = QString::number(fitting.size());
    fitting << task(id, QString(n, u'x'));
    tooLong << task(id, QString(n + 1, u'x'), {{"Bob", "hi"}});
    headersOnly << header(id) + "\n  Bob: hi";
  }
  const QString digest = buildProjectContext(fitting, kAmpleBudget);
  // The breaks on both sides pin the length, as a run of 300 would also match inside a longer one.
  for (const int n : allowances)
    EXPECT_TRUE(digest.contains("\n  " + QString(n, u'x') + "\n") ||
                digest.endsWith("\n  " + QString(n, u'x')));
  EXPECT_EQ(buildProjectContext(tooLong, kAmpleBudget), headersOnly.join(u'\n'))
      << "a description over the allowance is left out whole, its comments still show";
}

TEST(ProjectContext, ThreadTailKeepsTheNewestLinesThatFitAndCountsTheHiddenOnes) {
  // Lines of 4 characters: two take 9 with their line break, three take 14.
  const QList<ContextComment> five = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}};
  // Only comment lines and the breaks between them use the room: 14 holds three lines although the
  // hidden-count line comes on top, and 24 is 5 * 4 + 4.
  const struct {
    int room; // what the description leaves of the first allowance of 2000
    QString tail;
  } cases[] = {
      {13, "…(3 старых скрыто)\n  d: 4\n  e: 5"},
      {14, "…(2 старых скрыто)\n  c: 3\n  d: 4\n  e: 5"},
      {24, "a: 1\n  b: 2\n  c: 3\n  d: 4\n  e: 5"},
  };
  for (const auto &c : cases) {
    const QString description(2000 - c.room, u'd');
    EXPECT_EQ(buildProjectContext({task("t", description, five)}, kAmpleBudget),
              header("t") + "\n  " + description + "\n  \n  " + c.tail)
        << c.room;
  }

  // Leaves room for 10 characters while the newest line needs 12. The older line would fit but
  // does not take its place, and with no line kept there is no hidden count either.
  const QString description(1990, u'd');
  const QList<ContextComment> newestTooLong = {{"a", "1"}, {"b", "123456789"}};
  EXPECT_EQ(buildProjectContext({task("t", description, newestTooLong)}, kAmpleBudget),
            header("t") + "\n  " + description);

  EXPECT_EQ(buildProjectContext({task("t", " \n ")}, kAmpleBudget), header("t"));
}

} // namespace
} // namespace ostrel
