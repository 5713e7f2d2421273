/*
 * Checks how a run's attachments are named, copied into its folder and removed again. MapFetcher
 * stands in for the source of files and can deliver a path, report no file or raise. materialize
 * turns the views into prompt lines and records in RunAttachments what it made. cleanUpAttachments
 * relies on that record, so both must be given the same object.
 */
#include "agent/run.h"

#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Files by attachment id; an id it does not know has no file, "fail" raises.
class MapFetcher final : public AttachmentFetcher {
public:
  QCoro::Task<std::optional<QString>> localFile(AttachmentView attachment) override {
    // Thrown inside a coroutine, so the exception surfaces when the task is awaited, not at the
    // call.
    if (attachment.id == QStringLiteral("fail"))
      throw std::runtime_error("сеть");
    // The explicit optional gives both branches a common type; a plain QString and nullopt have
    // none.
    co_return files.contains(attachment.id) ? std::optional<QString>(files.value(attachment.id))
                                            : std::nullopt;
  }
  QHash<QString, QString> files;
};

AttachmentView view(const QString &id, const QString &name, std::optional<qint64> size = std::nullopt) {
  return AttachmentView{id, std::nullopt, name, std::nullopt, size};
}

TEST(RunAttachmentsTest, CopyNamesKeepTheLastComponentOnly) {
  // Both kinds of slash separate components. When the last one is empty, ".", ".." or holds a line
  // break, the id is used: "x/.." with id a4 gives "a4". An id that is itself a path, such as
  // "../x", gives way to "attachment".
  const struct {
    const char *id;
    const char *name;
    const char *copy;
  } cases[] = {{"a1", "a/b/c.txt", "c.txt"},
               {"a2", "..\\..\\evil.sh", "evil.sh"},
               {"a3", "", "a3"},
               {"a4", "x/..", "a4"},
               {"a5", ".", "a5"},
               {"a6", "bad\nname", "a6"},
               {"../x", "..", "attachment"},
               {"a8", "dir/", "a8"}};
  for (const auto &c : cases)
    EXPECT_EQ(attachmentCopyName(view(QString::fromUtf8(c.id), QString::fromUtf8(c.name))),
              QString::fromUtf8(c.copy))
        << c.name;
}

TEST(RunAttachmentsTest, CopiesIntoTheRunFolderAndCleansUpOnlyItsOwnFiles) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("source.pdf"));
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("12345");
  file.close();
  MapFetcher fetcher;
  // Two ids share one five-byte file, so the clash below comes from the names alone.
  fetcher.files = {{QStringLiteral("r1"), source}, {QStringLiteral("r2"), source}};
  RunAttachments files;
  files.folder = dir.filePath(QStringLiteral("work/attachments/abc-1"));
  QStringList logged;
  // Covers four outcomes. r1 shows its stated size, 2048 bytes as 2.0 КБ, though the file has 5.
  // The unknown id is skipped without a log line, and the failing one is logged and skipped. r2
  // shortens to report.pdf, which is taken, so it becomes "report (2).pdf" and shows the real 5
  // bytes.
  const QStringList lines =
      runTask(materialize(fetcher, files,
                          {view(QStringLiteral("r1"), QStringLiteral("report.pdf"), 2048),
                           view(QStringLiteral("none"), QStringLiteral("x")),
                           view(QStringLiteral("fail"), QStringLiteral("y.txt")),
                           view(QStringLiteral("r2"), QStringLiteral("a/report.pdf"))},
                          [&](QString line) { logged.append(line); }));
  EXPECT_EQ(lines,
            (QStringList{QStringLiteral("- ") + files.folder + QStringLiteral("/report.pdf (2.0 КБ)"),
                         QStringLiteral("- ") + files.folder + QStringLiteral("/report (2).pdf (5 Б)")}));
  EXPECT_EQ(logged, QStringList{QStringLiteral("вложение y.txt: сеть — пропускаю")});
  // A second call takes the known lines again without copying.
  EXPECT_EQ(
      runTask(materialize(fetcher, files, {view(QStringLiteral("r1"), QStringLiteral("report.pdf"), 2048)},
                          [](QString) {})),
      QStringList{lines[0]});

  // This run created the folder, so the folder goes together with the copies.
  cleanUpAttachments(files);
  EXPECT_FALSE(QDir(files.folder).exists());

  // A folder the run did not make keeps what others put there.
  RunAttachments second;
  second.folder = files.folder;
  QDir().mkpath(second.folder);
  QFile other(second.folder + QStringLiteral("/mine.txt"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  // mine.txt is already there and is not overwritten; the copy takes the next free name.
  runTask(
      materialize(fetcher, second, {view(QStringLiteral("r1"), QStringLiteral("mine.txt"))}, [](QString) {}));
  EXPECT_TRUE(QFile::exists(second.folder + QStringLiteral("/mine (2).txt")));
  // Removes the run's copy but leaves the foreign file, and with it the folder.
  cleanUpAttachments(second);
  EXPECT_TRUE(QFile::exists(second.folder + QStringLiteral("/mine.txt")));
  EXPECT_FALSE(QFile::exists(second.folder + QStringLiteral("/mine (2).txt")));
}

} // namespace
} // namespace ostrel::test
