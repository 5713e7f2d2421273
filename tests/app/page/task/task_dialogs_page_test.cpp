/*
 * Drives the board page's task editor, its attachment, date and time pickers, the task view and
 * the comment sheet with mouse and key events, then checks what reached the board state, the
 * replica and the recorded feedback. Each test begins with load(), which builds the page around a
 * BoardHolder made from pageParts(). A picked file goes through addToStore() into the attachment
 * store, and the page's bindTask callback later ties it to the saved task's id. Popups and saves
 * finish some time after the input that starts them, so the tests wait for a popup to open or go,
 * or for a value to appear, before they send input that depends on it.
 */
#include "app/page/task/task_screen_fixture.h"
#include "fakes/fake_attachment_uploader.h"
#include "shared/attachments/attachment_store.h"
#include "shared/replica/ops.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QWheelEvent>

#include <cmath>
#include <functional>

namespace ostrel::test {
namespace {

// The real board page with its own dialog seam, so the task dialogs open as the app opens them.
class TaskDialogsPageTest : public TaskScreenFixture {
protected:
  // The base fixture goes first because the store is built from its directory, local API and
  // replica. The folder is made here so that it exists before a test adds a file.
  void SetUp() override {
    TaskScreenFixture::SetUp();
    store = std::make_unique<AttachmentStore>(dir.path() + QStringLiteral("/files"), *localMode.api(),
                                              *localMode.replica(), uploader);
    QDir().mkpath(store->folder());
  }

  // Starts from the fixture's parts and replaces only what these tests exercise. The callbacks
  // capture this, so the page may call them only while the fixture lives.
  BoardParts pageParts() {
    BoardParts page = parts();
    // With no dialog seam handed in, the page falls back to its own, and the real popups open for
    // the tests to click.
    page.dialogs = nullptr;
    page.bindTask = [this](const QList<AttachmentView> &files, const QString &taskId) {
      QStringList ids;
      for (const AttachmentView &file : files)
        ids << file.id;
      // The store moves the files to the task, while bound records the call itself, so a test can
      // see that it was made and how often.
      store->bind(ids, taskId);
      bound << taskId;
    };
    page.copyToClipboard = [this](const QString &text) { clipboard << text; };
    page.addAttachment = [this](QString path) -> QCoro::Task<std::optional<AttachmentOutboxRow>> {
      return addToStore(path);
    };
    page.attachmentStore = [this] { return store.get(); };
    page.picker = &picker;
    return page;
  }
  // The path is taken by value so that the coroutine's frame holds its own copy while the add is
  // suspended. The row that comes back is wrapped in an optional, the type the page's callback
  // expects.
  QCoro::Task<std::optional<AttachmentOutboxRow>> addToStore(QString path) {
    QCoro::Task<AttachmentOutboxRow> adding =
        store->addUnbound(path, std::nullopt, QFileInfo(path).fileName());
    co_return co_await std::move(adding);
  }
  // Loads the page for a board key, passed the way the router would pass it in params.taskKey, and
  // returns the holder once it shows the board. The view is replaced on each call, so a holder
  // from an earlier load must not be used again.
  BoardHolder *load(const QString &key = QStringLiteral("ABC")) {
    view = std::make_unique<QmlView>();
    auto *holder = new BoardHolder(pageParts());
    // The holder is created without a parent, so ownership is stated outright. The later
    // setParent() ties its life to the page's item: the engine does not collect an object that has
    // a parent.
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::JavaScriptOwnership);
    EXPECT_TRUE(view->loadFile(
        QStringLiteral("page/board/qml/BoardPage.qml"),
        {{QStringLiteral("holder"), QVariant::fromValue(holder)},
         {QStringLiteral("routeMatch"),
          QVariantMap{{QStringLiteral("params"), QVariantMap{{QStringLiteral("taskKey"), key}}}}}}));
    // The size is fixed because some tests tap at absolute points, such as (8, 8), and rely on
    // what lies there at 1000 by 760.
    view->item()->setSize(QSizeF(1000, 760));
    view->resize(1000, 760);
    holder->setParent(view->item());
    EXPECT_TRUE(waitUntil([&] { return holder->shown() == QStringLiteral("board"); }));
    // Item positions are final only after polish, and clicks are aimed by those positions.
    QQuickTest::qWaitForPolish(view->window());
    return holder;
  }
  // The time picker's wheels stand still: each one's current number sits at its middle.
  bool wheelsStill() const {
    // A wheel that is not visible or has no current item yet counts as not still, so the function
    // can be polled while the picker is still opening.
    for (const QString &name : {QStringLiteral("hourTumbler"), QStringLiteral("minuteTumbler")}) {
      const QQuickItem *wheel = visible(name);
      const auto *current = wheel ? wheel->property("currentItem").value<QQuickItem *>() : nullptr;
      if (!current)
        return false;
      // The middle of the current number, in the wheel's own coordinates. In a wheel 200 high, a
      // number 40 high whose top is at 80 has its middle at 100 and is at rest; with its top at 90
      // it is 10 off and still moving. Half a pixel is allowed for rounding.
      const qreal middle = current->mapToItem(wheel, QPointF(0, current->height() / 2)).y();
      if (std::abs(middle - wheel->height() / 2) > 0.5)
        return false;
    }
    return true;
  }
  // A new task's editor with a date chosen and its time picker open over it, the wheels still.
  void openTheTimePicker() {
    // A failed ASSERT here returns from this helper alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The date picker has to be gone before the
    // time field is clicked, or the click could land on the popup.
    click(QStringLiteral("newTask"));
    waitFor(QStringLiteral("editorTitle"));
    click(QStringLiteral("deadlineDate"));
    clickIn(QStringLiteral("datePicker"), QStringLiteral("datePickerOk"));
    ASSERT_TRUE(waitGone(QStringLiteral("datePicker")));
    click(QStringLiteral("deadlineTime"));
    ASSERT_TRUE(waitOpen(QStringLiteral("timePicker")));
    waitFor(QStringLiteral("hourTumbler"));
    waitFor(QStringLiteral("minuteTumbler"));
    ASSERT_TRUE(waitUntil([&] { return wheelsStill(); }));
  }
  // Closes through the overlay, not through Escape, so even a touched editor goes without a
  // confirm to answer. It returns once both task dialogs are gone.
  void closeDialogs() {
    AppOverlay::instance().closeDialogs();
    ASSERT_TRUE(waitUntil([&] {
      return popupGone(QStringLiteral("taskViewDialog")) && popupGone(QStringLiteral("taskEditorDialog"));
    }));
  }

  // "Yes" as the confirm dialog's button gives it, inside an event: what it deletes later then
  // goes in the order asked for, as in the app (a deletion asked for outside every event waits
  // for an event loop of its own).
  void answerYes() {
    // The call is queued, so it returns before the answer is given; callers then wait for the
    // editor to go.
    QMetaObject::invokeMethod(
        view->window(), [this] { feedback.answerYes(); }, Qt::QueuedConnection);
  }

  // The named part of the form that holds the keyboard's focus: the nearest of the names.
  QString focused(const QStringList &names) const {
    // Focus may sit on an inner item of a field, so the walk goes up the parents until a listed
    // name matches. If none does, the result is an empty string.
    for (const QQuickItem *item = view->window()->activeFocusItem(); item; item = item->parentItem()) {
      if (names.contains(item->objectName()))
        return item->objectName();
    }
    return QString();
  }
  // The new task's id once its card has its id.
  QString savedId(BoardHolder *board, const QString &title) {
    // Polls until a card in the open column has both the title and an id; a card shown before its
    // save returns has no id and is passed over. On a timeout the result is empty, so callers
    // check it. Titles must be unique within a test, since the last match wins.
    QString id;
    EXPECT_TRUE(waitUntil([&] {
      for (const TaskCard &card : board->state().board->getFilterTasks(QStringLiteral("open")))
        if (card->title == title && card->id)
          id = *card->id;
      return !id.isEmpty();
    }));
    return id;
  }

  // Declared before store, which is built with it: members are destroyed in reverse order, so the
  // store goes first.
  FakeAttachmentUploader uploader;
  std::unique_ptr<AttachmentStore> store;
  // The page gets a pointer to this object, so a test can set the files or images it will hand out
  // after the page is loaded.
  ScriptedPicker picker;
};

// Follows one task through its life: filled in, shown before the save returns, stored with its
// deadline and file, then opened, ticked and copied from. The id found after the save is used by
// all the later steps.
TEST_F(TaskDialogsPageTest, SaveATask) {
  BoardHolder *board = load();
  picker.files = QList<PickedFile>{pickedFile(QStringLiteral("plan.txt"))};
  // A held upload keeps the file row's spinner visible and leaves the row in the outbox, where its
  // task id is checked after the save.
  uploader.held = true;

  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("Новая задача"));
  // Typed text goes to whatever has focus. The title has it when the editor opens; the description
  // needs a click first.
  click(waitFor(QStringLiteral("editorDescription")));
  typeText(view->window(), QStringLiteral("- [ ] a"));
  click(QStringLiteral("editorAttach"));
  clickIn(QStringLiteral("attachmentPickSheet"), QStringLiteral("pickFiles"));
  QQuickItem *name = waitFor(QStringLiteral("fileName"));
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("attachmentPickSheet")); }));
  EXPECT_EQ(name->property("text").toString(), QStringLiteral("plan.txt"));
  EXPECT_TRUE(visible(QStringLiteral("fileSpinner")));
  click(QStringLiteral("deadlineDate"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("datePicker")); }));
  // Read once, so the day clicked, the text shown and the deadline stored are all compared with
  // the same date.
  const QDate today = QDate::currentDate();
  // The day's object name has no zero padding while the field's text has it: 5 March 2026 is
  // clicked as day_2026_3_5 and shown as 05.03.2026.
  click(QStringLiteral("day_%1_%2_%3").arg(today.year()).arg(today.month()).arg(today.day()));
  click(QStringLiteral("datePickerOk"));
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem *date = visible(QStringLiteral("deadlineDate"));
    return date && date->property("text").toString() == today.toString(QStringLiteral("dd.MM.yyyy"));
  }));
  EXPECT_EQ(visible(QStringLiteral("deadlineTime"))->property("text").toString(), QStringLiteral("время"));

  // Holding the data call opens a window in which the card exists without an id. Without it the
  // call could return before the first poll, and the early card would never be seen.
  api.held.insert(QStringLiteral("newTask"));
  click(QStringLiteral("loadingButton"));
  // The card shows at once, before the data call returns.
  ASSERT_TRUE(waitUntil([&] {
    for (const TaskCard &card : board->state().board->getFilterTasks(QStringLiteral("open")))
      if (card->title == QStringLiteral("Новая задача") && !card->id)
        return true;
    return false;
  }));
  api.release();
  QString newId;
  ASSERT_TRUE(waitUntil([&] {
    for (const TaskCard &card : board->state().board->getFilterTasks(QStringLiteral("open")))
      if (card->title == QStringLiteral("Новая задача") && card->id)
        newId = *card->id;
    return !newId.isEmpty();
  }));
  EXPECT_TRUE(ownOps().contains(QStringLiteral("upsert_task")));
  // The local variable hides the fixture's stored() from here on, hence the this-> in this test's
  // calls to it.
  const TaskRow stored = *this->stored(newId);
  EXPECT_EQ(stored.description, QStringLiteral("- [ ] a"));
  ASSERT_TRUE(stored.deadline);
  // The deadline is kept in milliseconds since the epoch. A date chosen without a time means the
  // start of that day in local time, so the value is converted before it is compared.
  EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*stored.deadline).toLocalTime(), QDateTime(today, QTime(0, 0)));
  // Comparing the whole list also proves that binding happened once and for no other task.
  EXPECT_EQ(bound, QStringList{newId});
  const std::vector<AttachmentOutboxRow> pending = localMode.replica()->outboxAll();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].taskId, std::optional(newId)) << "the picked file is bound to the new task";
  uploader.held = false;

  // A touched editor asks before it closes; an untouched one closes at once.
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("x"));
  // Cleared so that whatever is shown next can only come from the Escape that follows.
  feedback.shown.clear();
  escape();
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("confirm Есть несохраненные изменения | Вы уверены?")})
      << "Escape asks";
  answerYes();
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("taskEditorDialog")); }));
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  feedback.shown.clear();
  escape();
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("taskEditorDialog")); }));
  EXPECT_TRUE(feedback.shown.isEmpty());

  // Ticking the box in the task view writes the description.
  board->openCard(newId);
  QQuickItem *box = waitFor(QStringLiteral("markdownCheckbox"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("taskViewDialog")); }));
  click(box);
  // The tick must change the stored markdown itself, from "- [ ] a" to "- [x] a", not just the
  // look of the box.
  ASSERT_TRUE(waitUntil([&] { return this->stored(newId)->description == QStringLiteral("- [x] a"); }));

  // The description selects with the mouse and copies with Ctrl+C.
  QQuickItem *text = waitFor(QStringLiteral("markdownText"));
  // Emptied first, so that text left from an earlier copy cannot satisfy the check.
  QGuiApplication::clipboard()->clear();
  dragAcross(view->window(), text);
  QTest::keyClick(view->window(), Qt::Key_C, Qt::ControlModifier);
  // Only the item's text is copied; the list dash and the box's brackets are not part of the
  // selection.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
}

TEST_F(TaskDialogsPageTest, ATapOutsideATouchedEditorAsksAndAnUntouchedOneCloses) {
  load();
  // A point near the window's corner, outside both the editor and the date picker. The same point
  // is tapped each time, so what closes depends only on which popup is on top.
  const QPoint outside(8, 8);
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  ASSERT_TRUE(waitOpen(QStringLiteral("taskEditorDialog")));
  typeText(view->window(), QStringLiteral("x"));
  feedback.shown.clear();

  // A press inside the dialog, off its fields, is the form's.
  click(QStringLiteral("dialogTitle"));
  // A tap beside a picker of the form's closes the picker alone.
  click(QStringLiteral("deadlineDate"));
  ASSERT_TRUE(waitOpen(QStringLiteral("datePicker")));
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, outside);
  ASSERT_TRUE(waitGone(QStringLiteral("datePicker")));
  EXPECT_TRUE(feedback.shown.isEmpty());
  EXPECT_TRUE(popupOpen(QStringLiteral("taskEditorDialog")));

  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, outside);
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown,
            QStringList{QStringLiteral("confirm Есть несохраненные изменения | Вы уверены?")});
  // The confirm is on screen but unanswered, so the tap alone must not have closed the editor.
  EXPECT_TRUE(popupOpen(QStringLiteral("taskEditorDialog"))) << "the editor waits for the answer";
  answerYes();
  ASSERT_TRUE(waitGone(QStringLiteral("taskEditorDialog")));

  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  ASSERT_TRUE(waitOpen(QStringLiteral("taskEditorDialog")));
  feedback.shown.clear();
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, outside);
  ASSERT_TRUE(waitGone(QStringLiteral("taskEditorDialog")));
  EXPECT_TRUE(feedback.shown.isEmpty());
}

TEST_F(TaskDialogsPageTest, EscapeOrATapOutsideClosesTheCommentSheetAloneAndMarksWhatCameMeanwhileRead) {
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Обсудить"), {.number = 7});
  // Opened before, so the comment that came since is unread.
  localMode.api()->markTaskRead(kAbcId, QStringLiteral("T7"));
  freshComment(QStringLiteral("C1"), QStringLiteral("T7"), QStringLiteral("Первый"));
  BoardHolder *board = load();
  board->openCard(QStringLiteral("T7"));
  ASSERT_TRUE(waitOpen(QStringLiteral("taskViewDialog")));
  ASSERT_TRUE(waitFor(QStringLiteral("commentBadges")));
  // The running count of mark-read operations expected so far. It starts from what the setup and
  // opening the task produced, and each ++marks below stands for exactly one more.
  int marks = opCount(OpType::markTaskRead);

  click(QStringLiteral("commentsButton"));
  ASSERT_TRUE(waitOpen(QStringLiteral("commentSheet")));
  EXPECT_EQ(opCount(OpType::markTaskRead), ++marks) << "opening marks the comments read";
  EXPECT_FALSE(visible(QStringLiteral("commentBadges")));
  shoot(QStringLiteral("view_comment_sheet"));
  escape();
  ASSERT_TRUE(waitGone(QStringLiteral("commentSheet")));

  // The sheet is 640 wide in the middle of a window 1000 wide, well below its top.
  const struct {
    // A sheet 640 wide centred in 1000 spans x from 180 to 820. So x = 8 is beside it, while x =
    // 500 is within its width and y = 8 puts the tap above it.
    const char *way;
    std::function<void()> close;
  } ways[] = {
      {"Escape", [this] { escape(); }},
      {"a tap on the dimmed board beside the sheet",
       [this] { QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8)); }},
      {"a tap on the dimming above the sheet",
       [this] { QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 8)); }},
  };
  // C1 already exists, so the three ways add C2, C3 and C4.
  int n = 1;
  // Each way is tried twice: with nothing new, where closing must add no operation, and with a
  // comment arriving while the sheet is open, where closing must add one. The count carries over,
  // so it ends three higher than it was before the loop.
  for (const auto &way : ways) {
    SCOPED_TRACE(way.way);
    click(QStringLiteral("commentsButton"));
    ASSERT_TRUE(waitOpen(QStringLiteral("commentSheet")));
    way.close();
    ASSERT_TRUE(waitGone(QStringLiteral("commentSheet")));
    EXPECT_TRUE(popupOpen(QStringLiteral("taskViewDialog"))) << "it closes the sheet alone";
    EXPECT_EQ(opCount(OpType::markTaskRead), marks) << "nothing came while it was open";

    click(QStringLiteral("commentsButton"));
    ASSERT_TRUE(waitOpen(QStringLiteral("commentSheet")));
    const QString id = QStringLiteral("C%1").arg(++n);
    // The comment has to come after the sheet is open: opening marks what is already there, and
    // this checks the marking done on closing.
    freshComment(id, QStringLiteral("T7"), id);
    way.close();
    ASSERT_TRUE(waitGone(QStringLiteral("commentSheet")));
    EXPECT_TRUE(popupOpen(QStringLiteral("taskViewDialog")));
    EXPECT_EQ(opCount(OpType::markTaskRead), ++marks) << "the comment that came meanwhile is marked read";
    // The operation just added is the last in the log, and its entity id is the task's id with
    // "#c" after it, not the bare T7.
    EXPECT_EQ(localMode.replica()->opsSince(0).back().op.entityId, QStringLiteral("T7#c"));
    EXPECT_FALSE(visible(QStringLiteral("commentBadges")));
  }
  EXPECT_EQ(board->shown(), QStringLiteral("board"));
}

// The editor: new, then with a date and time, an uploading and an uploaded row, suggestions
// and both pickers.
TEST_F(TaskDialogsPageTest, TabAndShiftTabMoveThroughTheEditorsFieldsAndTypeNoTab) {
  load();
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  ASSERT_TRUE(waitOpen(QStringLiteral("taskEditorDialog")));
  // The expected tab order. It also serves as the list of names that focused() looks for.
  const QStringList parts{QStringLiteral("editorTitle"),  QStringLiteral("editorDescription"),
                          QStringLiteral("editorAttach"), QStringLiteral("userSelectionField"),
                          QStringLiteral("deadlineDate"), QStringLiteral("loadingButton")};
  EXPECT_EQ(focused(parts), QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("Задача"));
  QStringList order{focused(parts)};
  // Six parts need five Tabs, since the title is already in the list as the starting point.
  for (int i = 0; i < parts.size() - 1; ++i) {
    QTest::keyClick(view->window(), Qt::Key_Tab);
    order << focused(parts);
  }
  EXPECT_EQ(order, parts);
  // Four steps back from the button at index 5 lead to index 1, the description.
  for (int i = 0; i < parts.size() - 2; ++i)
    QTest::keyClick(view->window(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(parts), QStringLiteral("editorDescription"));
  typeText(view->window(), QStringLiteral("текст"));
  QTest::keyClick(view->window(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(parts), QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("!"));
  QObject *dialog = popup(QStringLiteral("taskEditorDialog"));
  auto *form = qobject_cast<NewTaskHolder *>(dialog->property("form").value<QObject *>());
  ASSERT_NE(form, nullptr);
  // The "!" typed after coming back is added at the end, so returning to the title neither selects
  // nor replaces its text. The exact comparisons would also show a tab character typed into either
  // field.
  EXPECT_EQ(form->input().title, QStringLiteral("Задача!"));
  EXPECT_EQ(form->input().description, QStringLiteral("текст"));
  closeDialogs();
}

TEST_F(TaskDialogsPageTest, APasted1MbDescriptionIsSavedWhole) {
  BoardHolder *board = load();
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("Длинная"));
  click(waitFor(QStringLiteral("editorDescription")));
  QString text;
  // size() counts UTF-16 units, so the text has at least 1,048,576 of them and more bytes than
  // that in UTF-8. The line numbers make every line different, so a missing or swapped piece
  // changes the text.
  for (int line = 0; text.size() < 1024 * 1024; ++line)
    text += QStringLiteral("Строка %1 описания, вставленного целиком.\n").arg(line);
  QGuiApplication::clipboard()->setText(text);
  QTest::keyClick(view->window(), Qt::Key_V, Qt::ControlModifier);
  click(QStringLiteral("loadingButton"));
  const QString id = savedId(board, QStringLiteral("Длинная"));
  ASSERT_FALSE(id.isEmpty());
  const QString stored = this->stored(id)->description;
  EXPECT_EQ(stored.size(), text.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both texts in full. The size
  // check above tells how much was lost.
  EXPECT_TRUE(stored == text);
}

TEST_F(TaskDialogsPageTest, TheTimePickerTakesAClickOnAShownNumber) {
  load();
  ASSERT_NO_FATAL_FAILURE(openTheTimePicker());
  QQuickItem *hours = visible(QStringLiteral("hourTumbler"));
  QQuickItem *minutes = visible(QStringLiteral("minuteTumbler"));
  // Two hours later shows below the current one.
  const int hour = (hours->property("currentIndex").toInt() + 2) % 24;
  // The hour wraps at 24: from 23, the number two below is (23 + 2) % 24 = 1, so hourTumbler_1 is
  // clicked.
  click(QStringLiteral("hourTumbler_%1").arg(hour));
  // The index can change before the wheel has finished turning, so both are awaited before the
  // next click.
  ASSERT_TRUE(waitUntil([&] { return hours->property("currentIndex").toInt() == hour && wheelsStill(); }));
  minutes->setProperty("currentIndex", 58);
  click(QStringLiteral("timePickerOk"));
  ASSERT_TRUE(waitUntil([&] {
    // The hour is padded to two digits: 1 gives "01:58".
    return visible(QStringLiteral("deadlineTime"))->property("text").toString() ==
           QStringLiteral("%1:58").arg(hour, 2, 10, QLatin1Char('0'));
  }));
  closeDialogs();
}

TEST_F(TaskDialogsPageTest, TheTimePickerTurnsWithTheMouseWheel) {
  load();
  // The picker over the modal editor, as in the app.
  ASSERT_NO_FATAL_FAILURE(openTheTimePicker());
  QQuickItem *hours = visible(QStringLiteral("hourTumbler"));
  QQuickItem *minutes = visible(QStringLiteral("minuteTumbler"));
  // Sends a wheel event at the middle of the given wheel. Qt counts the angle in eighths of a
  // degree, so 120 is one notch of a common mouse and smaller values come from finer devices. A
  // negative angle turns towards higher numbers.
  const auto turn = [&](QQuickItem *wheel, int angle) {
    const QPointF at = centreOf(wheel);
    QWheelEvent event(at, view->window()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(view->window(), &event);
  };
  hours->setProperty("currentIndex", 22);
  minutes->setProperty("currentIndex", 1);
  // The rows build on one another from 22:01, so their order matters. Two notches up take the
  // minutes from 1 through 0 to 59. Then -40 and -40 add up to -80, short of a notch, and the next
  // row's -40 completes -120 and moves 59 to 0. The hour stays 23, as minutes carry nothing over.
  // Last, -240 takes the hours from 23 through 0 to 1.
  const struct {
    const char *what;
    QQuickItem *wheel;
    QList<int> angles;
    int hour;
    int minute;
  } turns[] = {
      {"a notch down shows the next hour", hours, {-120}, 23, 1},
      {"and the next one wraps to midnight", hours, {-120}, 0, 1},
      {"a notch up goes back across the wrap", hours, {120}, 23, 1},
      {"over the minutes it turns them alone", minutes, {120, 120}, 23, 59},
      {"two thirds of a notch from a touchpad turn nothing yet", minutes, {-40, -40}, 23, 59},
      {"the last third makes the notch", minutes, {-40}, 23, 0},
      {"two notches at once turn two numbers", hours, {-240}, 1, 0},
  };
  for (const auto &t : turns) {
    SCOPED_TRACE(t.what);
    for (const int angle : t.angles)
      turn(t.wheel, angle);
    // sendEvent() delivers the event before it returns, so the index is read at once, with no
    // wait.
    EXPECT_EQ(hours->property("currentIndex").toInt(), t.hour);
    EXPECT_EQ(minutes->property("currentIndex").toInt(), t.minute);
  }
  ASSERT_TRUE(waitUntil([&] { return wheelsStill(); }));
  click(QStringLiteral("timePickerOk"));
  ASSERT_TRUE(waitUntil([&] {
    return visible(QStringLiteral("deadlineTime"))->property("text").toString() == QStringLiteral("01:00");
  }));
  closeDialogs();
}

TEST_F(TaskDialogsPageTest, InANarrowWindowTheEditorAndTheArchiveButtonStayInside) {
  load();
  // The window shrinks after the page is laid out at 1000 by 760, so the layout has to follow a
  // resize, not just start narrow.
  view->item()->setSize(QSizeF(400, 720));
  view->resize(400, 720);
  const auto sceneRect = [](const QQuickItem *item) {
    // Items have different parents, so their rectangles are compared in scene coordinates.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  };
  const QRectF pane = sceneRect(waitFor(QStringLiteral("workingPane")));
  const QRectF archive = sceneRect(waitFor(QStringLiteral("archiveButton")));
  EXPECT_TRUE(pane.contains(archive)) << archive.right() << " past " << pane.right();
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  ASSERT_TRUE(waitOpen(QStringLiteral("taskEditorDialog")));
  typeText(view->window(), QStringLiteral("Узкое окно"));
  for (const QString &name : {QStringLiteral("loadingButton"), QStringLiteral("editorAttach"),
                              QStringLiteral("editorDescription")}) {
    const QRectF shown = sceneRect(waitFor(name));
    EXPECT_TRUE(QRectF(0, 0, 400, 720).contains(shown)) << name.toStdString() << " runs off the window";
  }
  shoot(QStringLiteral("editor_narrow"));
  closeDialogs();
}

TEST_F(TaskDialogsPageTest, TheEditorsStates) {
  load();
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  shoot(QStringLiteral("editor_new"));
  typeText(view->window(), QStringLiteral("Подготовить релиз"));
  click(QStringLiteral("editorAttach"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("attachmentPickSheet")); }));
  shoot(QStringLiteral("pick_sheet"));
  uploader.held = true;
  picker.files = QList<PickedFile>{pickedFile(QStringLiteral("release-notes.md"))};
  click(QStringLiteral("pickFiles"));
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("attachmentPickSheet")); }));
  ASSERT_TRUE(waitUntil([&] { return view->findAll(QStringLiteral("fileName")).size() == 1; }));
  // The first file's upload is let through and flushed before uploads are held again. That leaves
  // one uploaded and one uploading row in the same editor.
  uploader.held = false;
  runTask(store->flush());
  picker.images = {
      pickedFile(QStringLiteral("screenshot-with-a-rather-long-name-of-the-new-board-2026.png"))};
  uploader.held = true;
  click(QStringLiteral("editorAttach"));
  clickIn(QStringLiteral("attachmentPickSheet"), QStringLiteral("pickGallery"));
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("attachmentPickSheet")); }));
  ASSERT_TRUE(waitUntil([&] { return view->findAll(QStringLiteral("fileName")).size() == 2; }));
  click(QStringLiteral("deadlineDate"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("datePicker")); }));
  shoot(QStringLiteral("date_picker"));
  click(QStringLiteral("datePickerOk"));
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("datePicker")); }));
  click(QStringLiteral("deadlineTime"));
  ASSERT_TRUE(waitOpen(QStringLiteral("timePicker")));
  // Checked once and without waiting, unlike in openTheTimePicker(): wheels that still had to roll
  // to the time would fail here.
  EXPECT_TRUE(wheelsStill()) << "the wheels stand at the time as the picker appears";
  shoot(QStringLiteral("time_picker"));
  const QString before = visible(QStringLiteral("deadlineTime"))->property("text").toString();
  click(QStringLiteral("timePickerCancel"));
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("timePicker")); }));
  EXPECT_EQ(visible(QStringLiteral("deadlineTime"))->property("text").toString(), before)
      << "a cancelled picker changes nothing";
  click(QStringLiteral("deadlineTime"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("timePicker")); }));
  QQuickItem *hours = waitFor(QStringLiteral("hourTumbler"));
  // Only the hour is set, so the minutes keep the 00 they opened with and the field reads 14:00.
  hours->setProperty("currentIndex", 14);
  click(QStringLiteral("timePickerOk"));
  ASSERT_TRUE(waitUntil([&] {
    return visible(QStringLiteral("deadlineTime"))->property("text").toString() == QStringLiteral("14:00");
  }));
  click(QStringLiteral("userSelectionField"));
  typeText(view->window(), QStringLiteral("а"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("userSuggestions")); }));
  shoot(QStringLiteral("editor_filled"));
  uploader.held = false;
  closeDialogs();
}

} // namespace
} // namespace ostrel::test
