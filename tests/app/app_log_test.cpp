/*
 * Exercises a log that keeps its newest lines in memory and, once init has run, also appends them
 * to logs/app.log under a given folder. The fixture supplies a temporary folder and a manual
 * clock, so the time prefix of a line is known in advance. File writes happen on a later turn of
 * the event loop, so a test polls the file or runs read() before it looks at the disk. The
 * trimming tests fill the file before init to put it over its size limit.
 */
#include "app/local/app_log.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ostrel {
namespace {

// Numbers start at 0, so a line's number is also its index: the entry at 4002 ends in "4002".
QStringList numbered(const QString &prefix, int count) {
  QStringList lines;
  for (int i = 0; i < count; ++i)
    lines.append(prefix + QString::number(i));
  return lines;
}

class AppLogTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString logPath() const { return dir.filePath(QStringLiteral("logs/app.log")); }
  QByteArray fileContent() const {
    QFile file(logPath());
    // A missing file reads as empty, which lets a test poll for content before the writer has
    // created the file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QStringList fileLines() const {
    QStringList lines = QString::fromUtf8(fileContent()).split(u'\n');
    // The newline after the last line makes split return one empty part too many: "a\nb\n" gives
    // "a", "b" and "". Without this the line counts would be off by one.
    if (!lines.isEmpty() && lines.last().isEmpty())
      lines.removeLast();
    return lines;
  }
  void writeFile(const QStringList &lines) const {
    // The trimming tests call this before init, when the logs folder does not exist yet.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath()).absolutePath()));
    QFile file(logPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const QString &line : lines)
      file.write(line.toUtf8() + '\n');
  }
  // The line `message` gives at the fixture's clock.
  static QString lineOf(const QString &message) { return QStringLiteral("12-31 23:59:59.999 ") + message; }

  QTemporaryDir dir;
  // Built from a local date and time, so the expected prefix is the same in any time zone.
  ManualClock clock{QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999)).toMSecsSinceEpoch()};
};

TEST_F(AppLogTest, LinesCarryTheLocalMonthDayAndTimeAndTheMessageAsGiven) {
  AppLog log(dir.path(), clock);
  log.add(QStringLiteral("синк: старт"));
  clock.set(QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5, 6)).toMSecsSinceEpoch());
  log.add(QStringLiteral("two\nlines"));
  EXPECT_EQ(log.memoryLines(), QStringList({lineOf(QStringLiteral("синк: старт")),
                                            QStringLiteral("01-02 03:04:05.006 two\nlines")}));
  EXPECT_EQ(log.memoryText(), lineOf(QStringLiteral("синк: старт")) + "\n01-02 03:04:05.006 two\nlines");
}

TEST_F(AppLogTest, MemoryKeepsThe2000NewestLines) {
  AppLog log(dir.path(), clock);
  // One message over the limit: m0 to m2000 are 2001 lines, so m0 alone has to go.
  for (const QString &message : numbered(QStringLiteral("m"), AppLog::kMemoryLines + 1))
    log.add(message);
  ASSERT_EQ(log.memoryLines().size(), AppLog::kMemoryLines);
  EXPECT_EQ(log.memoryLines().first(), lineOf(QStringLiteral("m1")));
  EXPECT_EQ(log.memoryLines().last(), lineOf(QStringLiteral("m2000")));
}

TEST_F(AppLogTest, AppendsLinesAfterInitInOrderAndNotThoseBefore) {
  AppLog log(dir.path(), clock);
  log.add(QStringLiteral("before"));
  test::runTask(log.init());
  EXPECT_EQ(log.file(), logPath());
  EXPECT_TRUE(QFileInfo(logPath()).absoluteDir().exists());
  log.add(QStringLiteral("first"));
  log.add(QStringLiteral("second"));
  // The writer runs on a later turn of the event loop.
  ASSERT_TRUE(test::waitUntil([&] { return !fileContent().isEmpty(); }));
  // The wait ends as soon as the file has content, so this comparison needs both lines to be there
  // by then.
  EXPECT_EQ(fileContent(),
            (lineOf(QStringLiteral("first")) + "\n" + lineOf(QStringLiteral("second")) + "\n").toUtf8());
  EXPECT_EQ(log.memoryLines().size(), 3);
}

TEST_F(AppLogTest, ReadGivesTheFilesLast2000LinesElseTheMemory) {
  AppLog log(dir.path(), clock);
  test::runTask(log.init());
  log.add(QStringLiteral("only in memory"));
  QFile::remove(logPath());
  EXPECT_EQ(test::runTask(log.read()), log.memoryLines()) << "missing file";
  writeFile({});
  EXPECT_EQ(test::runTask(log.read()), log.memoryLines()) << "empty file";

  const QStringList lines = numbered(QStringLiteral("line "), 2500);
  writeFile(lines);
  // Of 2500 lines the last 2000 begin at index 500.
  EXPECT_EQ(test::runTask(log.read()), lines.mid(500));
}

TEST_F(AppLogTest, WithoutASupportFolderStaysInMemory) {
  // A message handler is a plain function pointer, so its lambda cannot capture; a static list is
  // what it can reach.
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext &, const QString &message) { warnings.append(message); });
  AppLog log(std::nullopt, clock);
  test::runTask(log.init());
  // Restored before the first assertion, since a failing ASSERT returns from the test and would
  // leave the handler installed.
  qInstallMessageHandler(previous);

  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("app-log unavailable: ")))
      << warnings.first().toStdString();
  EXPECT_EQ(log.file(), std::nullopt);
  log.add(QStringLiteral("kept"));
  EXPECT_EQ(test::runTask(log.read()), QStringList{lineOf(QStringLiteral("kept"))});
}

TEST_F(AppLogTest, AFullFileKeepsItsLast1000LinesWithEveryNewLine) {
  // 5000 lines of about 120 bytes: 600 KiB.
  const QStringList old = numbered(QStringLiteral("%1 ").arg(QString(115, u'x')), 5000);
  writeFile(old);
  ASSERT_GE(QFileInfo(logPath()).size(), AppLog::kTrimAtBytes);
  AppLog log(dir.path(), clock);
  test::runTask(log.init());
  log.add(QStringLiteral("a"));
  log.add(QStringLiteral("b"));
  // Run for its effect on the file: the pending lines and the trim have to be on disk once it
  // returns.
  test::runTask(log.read());

  const QStringList lines = fileLines();
  // 5000 old and 2 new lines make 5002. Keeping 1000 drops the first 4002, so old[4002] leads and
  // 998 old lines stand before "a" and "b".
  ASSERT_EQ(lines.size(), AppLog::kTrimKeepLines);
  EXPECT_EQ(lines.first(), old[4002]);
  EXPECT_EQ(lines.mid(998), QStringList({lineOf(QStringLiteral("a")), lineOf(QStringLiteral("b"))}));
}

TEST_F(AppLogTest, LongLinesAreCutToTheNewestThatFitInHalfTheLimit) {
  // Fewer than 1000 lines that are still over the limit.
  const QStringList old = numbered(QStringLiteral("%1 ").arg(QString(1020, u'y')), 600);
  writeFile(old);
  AppLog log(dir.path(), clock);
  test::runTask(log.init());
  log.add(QStringLiteral("new"));
  test::runTask(log.read());

  const QStringList lines = fileLines();
  EXPECT_LE(fileContent().size(), AppLog::kTrimAtBytes / 2);
  // A line takes at most 1020 + 1 + 3 + 1 = 1025 bytes with its space, number and newline. A gap
  // of 1100 or more would mean that a line which still fitted was dropped.
  EXPECT_GT(fileContent().size(), AppLog::kTrimAtBytes / 2 - 1100) << "only the lines that do not fit go";
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines.last(), lineOf(QStringLiteral("new")));
  EXPECT_EQ(lines[lines.size() - 2], old.last());
}

} // namespace
} // namespace ostrel
