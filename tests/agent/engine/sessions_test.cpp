/*
 * Checks the store that keeps a session id for each task key in sessions.json beside the bot's
 * config. Tests work in a temporary folder and compare what the store answers from memory with the
 * bytes on disk. Trouble with the file is reported on the standard error stream and not to the
 * caller, so StderrCapture has to be in place before the call that may fail.
 */
#include "agent/sessions.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace ostrel::test {
namespace {

QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// What the code under test writes to the standard error stream.
class StderrCapture {
public:
  // Flushing first sends text already buffered to the real stream. The swap is made on the
  // descriptor, so output is caught whichever library writes it.
  StderrCapture() {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    m_file = std::tmpfile();
    ::dup2(::fileno(m_file), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture: later output, such as a failed expectation, goes to the real stream again.
  // The rewind is needed because the redirected descriptor shared its position with m_file and
  // left it at the end.
  QString text() {
    restore();
    std::rewind(m_file);
    QByteArray bytes;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, m_file))
      bytes.append(buffer, qsizetype(n));
    return QString::fromLocal8Bit(bytes);
  }

private:
  // Runs from text() and again from the destructor; -1 marks the work as done. The flush must come
  // before the swap, or buffered text would miss the temporary file.
  void restore() {
    if (m_saved < 0)
      return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
  }
  int m_saved = -1;
  std::FILE *m_file = nullptr;
};

TEST(SessionStore, PutsKeepOrderAndTheFileIsTwoSpaceJson) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("bot/config.json"));
  SessionStore store = SessionStore::forConfig(config);
  EXPECT_EQ(store.path(), dir.filePath(QStringLiteral("bot/sessions.json")));
  runTask(store.load());
  store.put(QStringLiteral("ABC-12"), QStringLiteral("s0"));
  store.put(QStringLiteral("XY-3"), QStringLiteral("s2"));
  // A second put for a key replaces its value, so "s0" is gone and ABC-12 appears once.
  store.put(QStringLiteral("ABC-12"), QStringLiteral("s1"));
  const QByteArray expected = "{\n  \"ABC-12\": \"s1\",\n  \"XY-3\": \"s2\"\n}";
  EXPECT_EQ(readAll(store.path()), expected);
  // The mask keeps the read bits of group and others, and both must be clear.
  EXPECT_EQ(QFile(store.path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

  // A second store on the same config has no memory of the puts, so its answers come from the
  // file.
  SessionStore again = SessionStore::forConfig(config);
  runTask(again.load());
  EXPECT_EQ(again[QStringLiteral("ABC-12")], QStringLiteral("s1"));
  EXPECT_EQ(again[QStringLiteral("NO-1")], std::nullopt);
  again.remove(QStringLiteral("NO-1")); // still rewrites
  again.remove(QStringLiteral("ABC-12"));
  EXPECT_EQ(readAll(store.path()), QByteArray("{\n  \"XY-3\": \"s2\"\n}"));
}

TEST(SessionStore, BrokenFilesLoadNothing) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("config.json"));
  const QString file = dir.filePath(QStringLiteral("sessions.json"));
  struct Case {
    QByteArray content;
    bool reported;
  };
  // One bad value discards the whole file: in the second case A-1 holds a proper string, yet B-2
  // being null leaves A-1 unknown as well. An array is valid JSON of another shape and is ignored
  // without a message.
  for (const Case &c : {Case{"{\"A-1\": 5}", true}, Case{"{\"A-1\": \"s\", \"B-2\": null}", true},
                        Case{"{broken", true}, Case{"[\"A-1\"]", false}}) {
    writeAll(file, c.content);
    SessionStore store = SessionStore::forConfig(config);
    StderrCapture capture;
    runTask(store.load());
    const QString written = capture.text();
    EXPECT_EQ(store[QStringLiteral("A-1")], std::nullopt) << c.content.constData();
    EXPECT_EQ(written.startsWith(QStringLiteral("Сессии не прочитались (") + file +
                                 QStringLiteral("), стартуем холодно: ")),
              c.reported)
        << c.content.constData() << " → " << written.toStdString();
    if (!c.reported) {
      EXPECT_TRUE(written.isEmpty());
    }
  }
}

// put neither throws nor forgets when saving fails: it reports the failure and the entry can still
// be read from this store.
TEST(SessionStore, UnwritableFileKeepsTheEntryInMemory) {
  QTemporaryDir dir;
  const QString blocker = dir.filePath(QStringLiteral("file"));
  writeAll(blocker, "x");
  // The bot folder cannot be made: a file stands where it would be.
  SessionStore store = SessionStore::forConfig(blocker + QStringLiteral("/bot/config.json"));
  StderrCapture capture;
  store.put(QStringLiteral("ABC-1"), QStringLiteral("s1"));
  EXPECT_TRUE(capture.text().startsWith(QStringLiteral("Сессия не сохранилась (")));
  EXPECT_EQ(store[QStringLiteral("ABC-1")], QStringLiteral("s1"));
}

} // namespace
} // namespace ostrel::test
