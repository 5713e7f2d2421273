/*
 * Exercises the form holder for a new or edited task without any QML: the fixture supplies its
 * callbacks, the tests call it as the dialog would, and they check input(), the dirty count and
 * what was saved. Attachments take the real route through an AttachmentStore into the replica's
 * outbox, with only the upload itself faked. A picked file is therefore first a draft with a
 * spinner, and becomes a link once the store has been flushed. Work on files is asynchronous, so
 * the tests wait for the rows before reading them.
 */
#include "app/page/task/task_dialog_fixture.h"

#include "fakes/fake_attachment_uploader.h"
#include "shared/attachments/attachment_store.h"
#include "support/time_zone.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace ostrel::test {
namespace {

class NewTaskHolderTest : public TaskDialogFixture {
protected:
  // The base set-up runs first because the api and replica pointers are dereferenced here to build
  // the store.
  void SetUp() override {
    TaskDialogFixture::SetUp();
    store = std::make_unique<AttachmentStore>(dir.path() + QStringLiteral("/files"), *localMode.api(),
                                              *localMode.replica(), uploader);
    QDir().mkpath(store->folder());
  }

  // With `replica` false the store and the replica are null and adding a file yields no row, which
  // is how the form looks without a local account. The callbacks capture the fixture, so a form
  // must not outlive it.
  NewTaskParts formParts(bool replica = true) {
    return NewTaskParts{
        .feedback = feedback,
        .dirty = [this] { ++dirty; },
        .save =
            [this](const TaskData &data, const QList<AttachmentView> &files) {
              savedData = data;
              savedFiles = files;
            },
        .addAttachment = [this, replica](QString path) { return add(replica, path); },
        .store = [this, replica] { return replica ? store.get() : nullptr; },
        .replica = [this, replica]() -> const Replica * { return replica ? localMode.replica() : nullptr; },
        .picker = &picker,
        .openAttachment = nullptr,
    };
  }
  // The path is taken by value because a coroutine keeps its own copy of such a parameter, while a
  // reference could dangle once the caller moves on.
  QCoro::Task<std::optional<AttachmentOutboxRow>> add(bool replica, QString path) {
    if (!replica)
      co_return std::nullopt;
    QCoro::Task<AttachmentOutboxRow> adding =
        store->addUnbound(path, std::nullopt, QFileInfo(path).fileName());
    co_return co_await std::move(adding);
  }
  std::unique_ptr<NewTaskHolder> form(const std::optional<TaskData> &data = std::nullopt,
                                      const QList<AttachmentView> &attachments = {}, bool replica = true) {
    return std::make_unique<NewTaskHolder>(formParts(replica), QList<OstrelUser>{}, attachments, data);
  }

  // Declared before the store that is given it, so it is destroyed after the store.
  FakeAttachmentUploader uploader;
  std::unique_ptr<AttachmentStore> store;
  ScriptedPicker picker;
  // A count, not a flag, so a test can tell one change from two.
  int dirty = 0;
  // Stays empty until save reaches the callback, which lets a test prove that a save was refused.
  std::optional<TaskData> savedData;
  QList<AttachmentView> savedFiles;
};

// The time is read in the zone in force, so call this after ScopedTimeZone has been set up.
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

TEST_F(NewTaskHolderTest, TheDeadlineRulesInLocalTime) {
  // Berlin's clocks go forward on 29 March 2026.
  const ScopedTimeZone berlin("Europe/Berlin");
  // From 10:30 on the 28th to 10:30 on the 29th only 23 hours pass, because 02:00 becomes 03:00.
  // Moving the deadline by a full 24 hours would give 11:30 and fail the second case.
  const QDate clockChange(2026, 3, 29);
  const struct {
    const char *what;
    std::optional<QDateTime> before;
    std::function<void(NewTaskHolder &)> change;
    std::optional<QDateTime> after;
    // False only where the same date or time is picked again. A time picked without a date counts
    // as a change although the deadline stays empty.
    bool dirty;
    // Midnight stands for "no time": a deadline at 00:00 shows the placeholder, whether the time
    // was removed or 00:00 was picked.
    const char *timeText;
  } cases[] = {
      {"a first date is at 00:00", std::nullopt, [&](NewTaskHolder &f) { f.pickDate(clockChange); },
       local(2026, 3, 29), true, "время"},
      {"a new date keeps the hour and minute on the clock", local(2026, 3, 28, 10, 30),
       [&](NewTaskHolder &f) { f.pickDate(clockChange); }, local(2026, 3, 29, 10, 30), true, "10:30"},
      {"the same date again", local(2026, 3, 29, 10, 30), [&](NewTaskHolder &f) { f.pickDate(clockChange); },
       local(2026, 3, 29, 10, 30), false, "10:30"},
      {"removing the date removes the time", local(2026, 3, 28, 10, 30),
       [](NewTaskHolder &f) { f.clearDate(); }, std::nullopt, true, "время"},
      {"removing the time keeps the date", local(2026, 3, 28, 10, 30),
       [](NewTaskHolder &f) { f.clearTime(); }, local(2026, 3, 28), true, "время"},
      {"00:00 as the time", local(2026, 3, 28, 10, 30), [](NewTaskHolder &f) { f.pickTime(0, 0); },
       local(2026, 3, 28), true, "время"},
      {"a time on the date", local(2026, 3, 29), [](NewTaskHolder &f) { f.pickTime(18, 5); },
       local(2026, 3, 29, 18, 5), true, "18:05"},
      {"the same time again", local(2026, 3, 29, 18, 5), [](NewTaskHolder &f) { f.pickTime(18, 5); },
       local(2026, 3, 29, 18, 5), false, "18:05"},
      {"a time without a date", std::nullopt, [](NewTaskHolder &f) { f.pickTime(9, 0); }, std::nullopt, true,
       "время"},
  };
  // Each case gets a new form and a zeroed count, so no case depends on the one before.
  for (const auto &c : cases) {
    dirty = 0;
    auto holder = form(TaskData(QStringLiteral("T"), QString(), std::nullopt, c.before));
    c.change(*holder);
    EXPECT_EQ(holder->input().deadline, c.after) << c.what;
    // Only whether the callback ran is compared, so the table does not fix how often it runs for
    // one change.
    EXPECT_EQ(dirty > 0, c.dirty) << c.what;
    EXPECT_EQ(holder->timeText(), QString::fromUtf8(c.timeText)) << c.what;
  }
  auto dated = form(TaskData(QStringLiteral("T"), QString(), std::nullopt, local(2026, 3, 29, 10, 30)));
  EXPECT_EQ(dated->dateText(), QStringLiteral("29.03.2026"));
  EXPECT_EQ(dated->pickerDate(), clockChange);
  EXPECT_EQ(dated->pickerHour(), 10);
  EXPECT_EQ(dated->pickerMinute(), 30);
  EXPECT_EQ(form()->dateText(), QStringLiteral("выставить"));
  EXPECT_EQ(form()->pickerMinute(), 0) << "the time picker opens at the current hour";
}

TEST_F(NewTaskHolderTest, DirtyIsCalledForRealChangesAndForEveryRemoval) {
  auto holder = form(TaskData(QStringLiteral("T"), QStringLiteral("D"), kSeedAnnId));
  // Setting the values the form already holds must not mark it dirty.
  holder->updateTitle(QStringLiteral("T"));
  holder->updateDescription(QStringLiteral("D"));
  holder->updateSelectedUser(kSeedAnnId);
  EXPECT_EQ(dirty, 0);
  holder->updateTitle(QStringLiteral("T2"));
  EXPECT_EQ(dirty, 1);
  holder->updateSelectedUser(std::nullopt);
  EXPECT_EQ(dirty, 2);
  EXPECT_EQ(holder->input().performerId, std::nullopt);
  // The list is empty here, so this also shows that an index out of range is tolerated.
  holder->removeFile(0);
  EXPECT_EQ(dirty, 3) << "a removal is a change even where there is nothing to remove";
}

TEST_F(NewTaskHolderTest, SaveHandsOverTheTitleAsTypedWithEveryAttachmentIdIncludingDrafts) {
  const AttachmentView stored{QStringLiteral("a-1"), QUrl(QStringLiteral("https://files/a")),
                              QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3};
  auto holder = form(std::nullopt, {stored});
  SaveButtonHolder button;
  // A title of spaces alone cannot be saved, and save() then returns without calling the callback.
  // Below, " T " can be saved and keeps its spaces.
  holder->updateTitle(QStringLiteral("   "));
  EXPECT_FALSE(holder->input().canSave());
  holder->save(&button);
  EXPECT_FALSE(savedData);

  // Holding the uploader keeps b.txt a draft, so the save happens in the middle of its upload.
  uploader.held = true;
  holder->addFiles({pickedFile(QStringLiteral("b.txt"))});
  ASSERT_TRUE(waitUntil([&] { return holder->input().attachments.size() == 2; }));
  EXPECT_TRUE(holder->input().attachments[1].uploading());
  holder->updateTitle(QStringLiteral(" T "));
  holder->updateDescription(QStringLiteral(" - [ ] a "));
  holder->save(&button);
  ASSERT_TRUE(waitUntil([&] { return savedData.has_value(); }));
  EXPECT_EQ(savedData->title, QStringLiteral(" T "));
  EXPECT_EQ(savedData->description, QStringLiteral(" - [ ] a "));
  // The draft's id is handed over like a stored one, in the order of the rows: first a-1, then the
  // draft.
  EXPECT_EQ(savedData->attachment_file_ids,
            (QStringList{QStringLiteral("a-1"), holder->input().attachments[1].id}));
  ASSERT_EQ(savedFiles.size(), 2);
  EXPECT_EQ(savedFiles[0], stored);
  EXPECT_EQ(savedFiles[1].original_file_name, QStringLiteral("b.txt"));
  uploader.held = false;
}

TEST_F(NewTaskHolderTest, APickedFileUploadsFromADraftToALink) {
  auto holder = form();
  picker.files = QList<PickedFile>{pickedFile(QStringLiteral("notes.txt"), "hello")};
  QSignalSpy finished(holder.get(), &NewTaskHolder::pickFinished);
  holder->pickAttachments(QStringLiteral("files"));
  ASSERT_TRUE(waitUntil([&] { return holder->input().attachments.size() == 1; }));
  EXPECT_EQ(finished.size(), 1);
  EXPECT_EQ(dirty, 1);
  // A copy, because the row in the form is about to change and its id has to be compared
  // afterwards.
  const UploadingAttachmentView draft = holder->input().attachments[0];
  EXPECT_EQ(draft.name, QStringLiteral("notes.txt"));
  EXPECT_TRUE(draft.uploading()) << "no link, a spinner";

  // Flushing performs the upload. The id must survive it, since a task saved earlier already
  // refers to the file by that id.
  runTask(store->flush());
  ASSERT_TRUE(waitUntil([&] { return !holder->input().attachments[0].uploading(); }));
  EXPECT_EQ(holder->input().attachments[0].id, draft.id);
  EXPECT_EQ(holder->input().attachments[0].name, QStringLiteral("notes.txt"));
  ASSERT_EQ(uploader.uploads.size(), 1u);
  EXPECT_EQ(uploader.uploads[0].bytes, QByteArray("hello"));

  // Later changes of the store emit nothing: no row changed.
  QSignalSpy changes(holder.get(), &NewTaskHolder::inputChanged);
  // The signal is sent with nothing new behind it, and the event loop is run so that a queued
  // reaction would still be counted.
  emit store->changes();
  QCoreApplication::processEvents();
  EXPECT_EQ(changes.size(), 0);
}

TEST_F(NewTaskHolderTest, RemovingADraftDeletesItsRowAndFile) {
  auto holder = form();
  uploader.held = true;
  holder->addFiles({pickedFile(QStringLiteral("gone.txt"))});
  ASSERT_TRUE(waitUntil([&] { return holder->input().attachments.size() == 1; }));
  const QString id = holder->input().attachments[0].id;
  // Checked before the removal, so that the missing row afterwards is proof of the deletion.
  ASSERT_TRUE(localMode.replica()->outboxById(id));
  holder->removeFile(0);
  EXPECT_TRUE(holder->input().attachments.isEmpty());
  EXPECT_FALSE(localMode.replica()->outboxById(id));
  // The store keeps its copy in its folder under the draft's id, not under the file's name.
  EXPECT_FALSE(QFile::exists(store->folder() + u'/' + id));
  uploader.held = false;
}

TEST_F(NewTaskHolderTest, TheRowsOfDraftsAndStoredAttachments) {
  // Has no link either, so a missing link alone does not mean a spinner: what counts is whether
  // the row came from a local draft.
  const AttachmentView withoutUrl{QStringLiteral("s-1"), std::nullopt, QStringLiteral("s.txt"), std::nullopt,
                                  std::nullopt};
  EXPECT_FALSE(UploadingAttachmentView::from(withoutUrl).uploading())
      << "a stored attachment is a plain link";
  EXPECT_EQ(UploadingAttachmentView::from(withoutUrl).toAttachmentView(), withoutUrl);
  const QList<UploadingAttachmentView> rows{
      UploadingAttachmentView::from(withoutUrl),
      UploadingAttachmentView::fromLocalDraft(QStringLiteral("vanished"), QStringLiteral("v.txt"))};
  EXPECT_TRUE(rows[1].uploading());
  // An empty optional means that no row changed. It is also the answer when there is no replica to
  // look in.
  EXPECT_FALSE(refreshedDrafts(rows, localMode.replica()).has_value())
      << "a draft whose outbox row is gone keeps its spinner";
  EXPECT_FALSE(refreshedDrafts(rows, nullptr).has_value());
}

TEST_F(NewTaskHolderTest, WithoutAReplicaAPickedFileAddsNoRowButIsAChange) {
  auto holder = form(std::nullopt, {}, false);
  holder->addFiles({pickedFile(QStringLiteral("x.txt"))});
  // Gives the adding coroutine a chance to finish, so the empty list is not just a list read too
  // early.
  QCoreApplication::processEvents();
  EXPECT_EQ(dirty, 1);
  EXPECT_TRUE(holder->input().attachments.isEmpty());
}

TEST_F(NewTaskHolderTest, ThePickSheetsWays) {
  auto holder = form();
  const ScreenHolder *screen = holder.get();
  // An empty optional is the scripted form of a cancelled file dialog. The gallery picker returns
  // a plain list and has no such value.
  picker.files.reset();
  EXPECT_FALSE(runTask(pickAttachmentFiles(screen, picker, PickSource::files)).has_value())
      << "a cancelled file dialog yields nothing";
  const std::optional<QList<PickedFile>> none =
      runTask(pickAttachmentFiles(screen, picker, PickSource::gallery));
  ASSERT_TRUE(none.has_value()) << "an empty gallery choice is an empty list";
  EXPECT_TRUE(none->isEmpty());
  holder->close();
  EXPECT_FALSE(runTask(pickAttachmentFiles(screen, picker, PickSource::gallery)).has_value());
  // Three calls were made but two are recorded: the one after close() never reached the picker.
  EXPECT_EQ(picker.asked, (QStringList{QStringLiteral("files"), QStringLiteral("gallery")}))
      << "a screen no longer shown opens no picker";

  auto cancelled = form();
  QSignalSpy finished(cancelled.get(), &NewTaskHolder::pickFinished);
  cancelled->pickAttachments(QStringLiteral("files"));
  // pickFinished is emitted for a cancelled choice too, so whoever waits for it is released, while
  // the form stays unchanged.
  ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
  EXPECT_EQ(dirty, 0);
  EXPECT_TRUE(cancelled->input().attachments.isEmpty());
}

} // namespace
} // namespace ostrel::test
