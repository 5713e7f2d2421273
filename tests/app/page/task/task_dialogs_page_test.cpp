#include "app/page/task/task_dialog_fixture.h"

#include "app/kit/app_overlay.h"
#include "app/support/qml_view.h"
#include "fakes/fake_attachment_uploader.h"
#include "shared/attachments/attachment_store.h"
#include "shared/replica/ops.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtTest/QTest>

namespace ostrel::test {
namespace {

QPoint centreOf(const QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The real board page with its own dialog seam, so the task dialogs open as the app opens them.
class TaskDialogsPageTest : public TaskDialogFixture {
protected:
  void SetUp() override {
    TaskDialogFixture::SetUp();
    AppOverlay::instance().reset();
    store = std::make_unique<AttachmentStore>(dir.path() + QStringLiteral("/files"), *localMode.api(),
                                              *localMode.replica(), uploader);
    QDir().mkpath(store->folder());
  }
  void TearDown() override { AppOverlay::instance().reset(); }

  BoardParts pageParts() {
    BoardParts page = parts();
    page.dialogs = nullptr;
    page.bindTask = [this](const QList<AttachmentView> &files, const QString &taskId) {
      QStringList ids;
      for (const AttachmentView &file : files)
        ids << file.id;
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
  QCoro::Task<std::optional<AttachmentOutboxRow>> addToStore(QString path) {
    QCoro::Task<AttachmentOutboxRow> adding =
        store->addUnbound(path, std::nullopt, QFileInfo(path).fileName());
    co_return co_await std::move(adding);
  }
  BoardHolder *load(const QString &key = QStringLiteral("ABC")) {
    view = std::make_unique<QmlView>();
    auto *holder = new BoardHolder(pageParts());
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::JavaScriptOwnership);
    EXPECT_TRUE(view->loadFile(
        QStringLiteral("page/board/qml/BoardPage.qml"),
        {{QStringLiteral("holder"), QVariant::fromValue(holder)},
         {QStringLiteral("routeMatch"),
          QVariantMap{{QStringLiteral("params"), QVariantMap{{QStringLiteral("taskKey"), key}}}}}}));
    view->item()->setSize(QSizeF(1000, 760));
    view->resize(1000, 760);
    holder->setParent(view->item());
    EXPECT_TRUE(waitUntil([&] { return holder->shown() == QStringLiteral("board"); }));
    QQuickTest::qWaitForPolish(view->window());
    return holder;
  }
  QQuickItem *visible(const QString &name) const {
    for (QQuickItem *item : view->findAll(name)) {
      if (item->isVisible())
        return item;
    }
    return nullptr;
  }
  QQuickItem *waitFor(const QString &name) const {
    QQuickItem *found = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (found = visible(name)) != nullptr; })) << name.toStdString();
    QQuickTest::qWaitForPolish(view->window());
    return found;
  }
  void click(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
  }
  void click(const QString &name) { click(waitFor(name)); }
  // A popup of that name is open. Popups hang off the items that declare them (their content
  // items' parents are the popups), not off the window, so the item tree is searched.
  bool popupOpen(const QString &name, const char *state = "opened") const {
    const auto isOpen = [&name, state](const QObject *object) {
      return object && object->objectName() == name && object->inherits("QQuickPopup") &&
             object->property(state).toBool();
    };
    QList<QQuickItem *> items{view->window()->contentItem()};
    while (!items.isEmpty()) {
      QQuickItem *item = items.takeLast();
      if (isOpen(item->parent()))
        return true;
      for (const QObject *child : item->children()) {
        if (isOpen(child))
          return true;
      }
      items += item->childItems();
    }
    return false;
  }
  // Gone from the screen, its exit transition included.
  bool popupGone(const QString &name) const { return !popupOpen(name, "visible"); }
  void shoot(const QString &name) {
    for (const bool ru : {true, false}) {
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        QTest::mouseMove(view->window(), QPoint(3, view->window()->height() - 3));
        QQuickTest::qWaitForPolish(view->window());
        QTest::qWait(30);
        view->screenshot(
            QStringLiteral("task_%1_%2_%3").arg(name, ru ? "ru" : "en", dark ? "dark" : "light"));
      }
    }
    setRu(true);
    setDark(false);
  }
  void escape() { QTest::keyClick(view->window(), Qt::Key_Escape); }
  // Clicks the item once the popup that holds it has opened.
  void clickIn(const QString &popup, const QString &name) {
    ASSERT_TRUE(waitUntil([&] { return popupOpen(popup); })) << popup.toStdString();
    click(name);
  }
  void closeDialogs() {
    AppOverlay::instance().closeDialogs();
    ASSERT_TRUE(waitUntil([&] {
      return popupGone(QStringLiteral("taskViewDialog")) && popupGone(QStringLiteral("taskEditorDialog"));
    }));
  }

  LookRestorer restorer;
  FakeAttachmentUploader uploader;
  std::unique_ptr<AttachmentStore> store;
  ScriptedPicker picker;
  std::unique_ptr<QmlView> view;
};

TEST_F(TaskDialogsPageTest, SaveATask) {
  BoardHolder *board = load();
  picker.files = QList<PickedFile>{pickedFile(QStringLiteral("plan.txt"))};
  uploader.held = true;

  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("Новая задача"));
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
  const QDate today = QDate::currentDate();
  click(QStringLiteral("day_%1_%2_%3").arg(today.year()).arg(today.month()).arg(today.day()));
  click(QStringLiteral("datePickerOk"));
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem *date = visible(QStringLiteral("deadlineDate"));
    return date && date->property("text").toString() == today.toString(QStringLiteral("dd.MM.yyyy"));
  }));
  EXPECT_EQ(visible(QStringLiteral("deadlineTime"))->property("text").toString(), QStringLiteral("время"));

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
  const TaskRow stored = *this->stored(newId);
  EXPECT_EQ(stored.description, QStringLiteral("- [ ] a"));
  ASSERT_TRUE(stored.deadline);
  EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*stored.deadline).toLocalTime(), QDateTime(today, QTime(0, 0)));
  EXPECT_EQ(bound, QStringList{newId});
  const std::vector<AttachmentOutboxRow> pending = localMode.replica()->outboxAll();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].taskId, std::optional(newId)) << "the picked file is bound to the new task";
  uploader.held = false;

  // A touched editor asks before it closes; an untouched one closes at once.
  click(QStringLiteral("newTask"));
  waitFor(QStringLiteral("editorTitle"));
  typeText(view->window(), QStringLiteral("x"));
  escape();
  ASSERT_TRUE(waitUntil([&] { return feedback.confirming(); }));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("confirm Есть несохраненные изменения | Вы уверены?"));
  feedback.answerYes();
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
  ASSERT_TRUE(waitUntil([&] { return this->stored(newId)->description == QStringLiteral("- [x] a"); }));

  // The description selects with the mouse and copies with Ctrl+C.
  QQuickItem *text = waitFor(QStringLiteral("markdownText"));
  QGuiApplication::clipboard()->clear();
  dragAcross(view->window(), text);
  QTest::keyClick(view->window(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
}

TEST_F(TaskDialogsPageTest, Screenshots) {
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Собрать отзывы пользователей о новой доске"),
       {.performer = kSeedAnnId,
        .deadlineMs = QDateTime(QDate(2026, 5, 4), QTime(18, 30)).toMSecsSinceEpoch(),
        .number = 7});
  TaskRow described = *stored(QStringLiteral("T7"));
  described.description = QStringLiteral("Что сделать:\n\n- [x] опросить команду\n- [ ] собрать **итоги**\n\n"
                                         "Подробности в [документе](https://example.com/doc).");
  seed().apply(described, OpType::upsertTask);
  freshComment(QStringLiteral("C1"), QStringLiteral("T7"), QStringLiteral("@Владелец посмотри"));
  task(QStringLiteral("TN"), kAbcId, QStringLiteral("Ещё не принята сервисом"));
  task(QStringLiteral("TS"), kAbcId, QStringLiteral("Решённая"),
       {.status = QStringLiteral("solved"), .number = 8});
  BoardHolder *board = load();

  board->openCard(QStringLiteral("T7"));
  waitFor(QStringLiteral("taskHeader"));
  shoot(QStringLiteral("view_numbered_badges"));
  click(QStringLiteral("likeButton"));
  ASSERT_TRUE(waitUntil([&] { return ownOps().contains(QStringLiteral("set_like")); }));
  shoot(QStringLiteral("view_liked"));
  click(QStringLiteral("task-menu-button"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("taskMenu")); }));
  shoot(QStringLiteral("view_menu_open"));
  escape();
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("taskMenu")); }));
  click(QStringLiteral("commentsButton"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("commentSheet")); }));
  shoot(QStringLiteral("view_comment_sheet"));
  closeDialogs();

  board->openCard(QStringLiteral("TN"));
  waitFor(QStringLiteral("taskHeader"));
  click(QStringLiteral("task-menu-button"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("taskMenu")); }));
  EXPECT_FALSE(visible(QStringLiteral("taskMenu_link")));
  EXPECT_TRUE(visible(QStringLiteral("taskMenu_decline")));
  shoot(QStringLiteral("view_unnumbered_menu"));
  closeDialogs();

  board->openCard(QStringLiteral("TS"));
  waitFor(QStringLiteral("taskHeader"));
  click(QStringLiteral("task-menu-button"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("taskMenu")); }));
  EXPECT_FALSE(visible(QStringLiteral("taskMenu_decline")));
  shoot(QStringLiteral("view_solved_menu"));
  closeDialogs();

  // The editor: new, then with a date and time, an uploading and an uploaded row, suggestions
  // and both pickers.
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
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("timePicker")); }));
  shoot(QStringLiteral("time_picker"));
  const QString before = visible(QStringLiteral("deadlineTime"))->property("text").toString();
  click(QStringLiteral("timePickerCancel"));
  ASSERT_TRUE(waitUntil([&] { return popupGone(QStringLiteral("timePicker")); }));
  EXPECT_EQ(visible(QStringLiteral("deadlineTime"))->property("text").toString(), before)
      << "a cancelled picker changes nothing";
  click(QStringLiteral("deadlineTime"));
  ASSERT_TRUE(waitUntil([&] { return popupOpen(QStringLiteral("timePicker")); }));
  QQuickItem *hours = waitFor(QStringLiteral("hourTumbler"));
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
