/*
 * Drives the task view dialog with clicks and keys in a real QML window, checks what its visible
 * items say and saves pictures along the way. SetUp stores four tasks that differ in number and
 * status; show() makes a holder for one of them, loads the host QML around it and waits until the
 * dialog is open. From there the tests read texts by object name or work the menu, whose effects
 * come back in clipboard, feedback and hostCalls. Those lists keep growing across the show() calls
 * of one test, so later checks count from what is already there. Clicks and lookups go through the
 * view, so show() has to come before them.
 */
#include "app/page/task/task_screen_fixture.h"
#include "shared/replica/ops.h"

#include <algorithm>

namespace ostrel::test {
namespace {

// The task view's dialog as the board opens it, over a page, with a holder the test makes.
const QByteArray kHost = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Rectangle {
    id: host
    property ViewTaskHolder view
    color: OstrelThemeColors.theme.pageBackground

    TaskViewDialog {
        view: host.view
        openerPage: host
        Component.onCompleted: open()
    }
}
)";

class TaskViewDialogTest : public TaskScreenFixture {
protected:
  void SetUp() override {
    TaskScreenFixture::SetUp();
    task(QStringLiteral("T7"), kAbcId, QStringLiteral("Собрать отзывы пользователей о новой доске"),
         {.performer = kSeedAnnId,
          .deadlineMs = QDateTime(QDate(2026, 5, 4), QTime(18, 30)).toMSecsSinceEpoch(),
          .number = 7});
    // The row is read back and changed instead of being built anew, so the upsert keeps the
    // number, performer and deadline given above.
    TaskRow described = *stored(QStringLiteral("T7"));
    described.description =
        QStringLiteral("Что сделать:\n\n- [x] опросить команду\n- [ ] собрать **итоги**\n\n"
                       "Подробности в [документе](https://example.com/doc).");
    seed().apply(described, OpType::upsertTask);
    // With no number the task has no key, which takes "ABC-" out of its header and the link item
    // out of its menu.
    task(QStringLiteral("TN"), kAbcId, QStringLiteral("Ещё не принята сервисом"));
    task(QStringLiteral("TS"), kAbcId, QStringLiteral("Решённая"),
         {.status = QStringLiteral("solved"), .number = 8});
    task(QStringLiteral("TC"), kAbcId, QStringLiteral("Закрытая"),
         {.status = QStringLiteral("closed"), .number = 9});
  }
  // The base drops the view first and the holder goes after it, because the QML is bound to the
  // holder. Plain destruction would run the other way round: this class's members die before those
  // of its base.
  void TearDown() override {
    TaskScreenFixture::TearDown();
    holder.reset();
  }

  // The dialog over the task as the board holds it now.
  void show(const QString &taskId, std::optional<OstrelUser> performer = std::nullopt) {
    // A second show() in a test replaces the holder on the next line, so the window still bound to
    // the old one has to go first.
    view.reset();
    // The base class's member named view hides the fixture's function of that name, hence the
    // qualified call.
    holder = TaskDialogFixture::view(taskView(taskId), true, std::nullopt, std::move(performer));
    view = std::make_unique<QmlView>();
    ASSERT_TRUE(view->loadInline(kHost, {{QStringLiteral("view"), QVariant::fromValue(holder.get())}}));
    view->item()->setSize(QSizeF(720, 720));
    view->resize(720, 720);
    // Waits for "opened", not just "visible", so that clicks and pictures don't meet the dialog
    // halfway through its enter transition.
    ASSERT_TRUE(waitOpen(QStringLiteral("taskViewDialog")));
  }
  // The value column of an info row.
  QString rowValue(const QString &row) const {
    // Rows share the object name infoValue for their value, so the search starts inside the named
    // row. A hidden row and an empty value both read as an empty string; a test that needs to tell
    // them apart asks visible() for the row.
    const QQuickItem *found = visible(row);
    const auto *value = found ? found->findChild<QQuickItem *>(QStringLiteral("infoValue")) : nullptr;
    return value ? value->property("text").toString() : QString();
  }
  QString countOf(const QString &button) const {
    const QQuickItem *found = visible(button);
    const auto *count = found ? found->findChild<QQuickItem *>(QStringLiteral("count")) : nullptr;
    // A count item that exists but is hidden reads as empty, the same as none, which is how zero
    // likes is checked.
    return count && count->isVisible() ? count->property("text").toString() : QString();
  }
  // The menu's items as the open menu shows them, top to bottom.
  QStringList menuShown() const {
    // Collects the visible ones among four known values, so an item with another value would go
    // unnoticed here. The value "archive" also stands for the item that brings a closed task back;
    // its label tells the two apart.
    QList<const QQuickItem *> entries;
    for (const QString &value : {QStringLiteral("link"), QStringLiteral("title"), QStringLiteral("archive"),
                                 QStringLiteral("decline")}) {
      if (const QQuickItem *entry = visible(QStringLiteral("taskMenu_") + value))
        entries << entry;
    }
    // Sorting by the position in the scene makes the result the drawn order. Without it the list
    // would follow the lookup order above and a misplaced item would still pass.
    std::sort(entries.begin(), entries.end(), [](const QQuickItem *a, const QQuickItem *b) {
      return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
    });
    QStringList labels;
    for (const QQuickItem *entry : entries)
      labels << entry->findChild<QQuickItem *>(QStringLiteral("taskMenuLabel"))->property("text").toString();
    return labels;
  }
  void openMenu() {
    click(QStringLiteral("task-menu-button"));
    ASSERT_TRUE(waitOpen(QStringLiteral("taskMenu")));
  }
  // Needs the menu closed at the start and leaves it closed, so calls can follow one another on
  // the same dialog. Without the last wait, the next click on the button could land while the menu
  // is still fading out.
  void choose(const QString &value) {
    openMenu();
    click(QStringLiteral("taskMenu_") + value);
    ASSERT_TRUE(waitGone(QStringLiteral("taskMenu")));
  }

  std::unique_ptr<ViewTaskHolder> holder;
};

TEST_F(TaskViewDialogTest, ItsStatesAsDrawn) {
  // Opened before, so the comment that came since is unread.
  localMode.api()->markTaskRead(kAbcId, QStringLiteral("T7"));
  // The text mentions the viewer, so this one comment brings both the unread badge and the mention
  // badge. It has to be stored before show(), which takes the state from the board.
  freshComment(QStringLiteral("C1"), QStringLiteral("T7"), QStringLiteral("@Владелец посмотри"));
  show(QStringLiteral("T7"), OstrelUser{.id = kSeedAnnId, .name = QStringLiteral("Анна")});
  EXPECT_TRUE(textOf(QStringLiteral("taskHeader")).contains(QStringLiteral("ABC-7: ")));
  EXPECT_EQ(rowValue(QStringLiteral("authorRow")), QStringLiteral("Анна"));
  EXPECT_EQ(rowValue(QStringLiteral("performerRow")), QStringLiteral("Анна"));
  // SetUp makes the milliseconds from a local 18:30, and the row turns them back into that same
  // local time.
  EXPECT_EQ(rowValue(QStringLiteral("deadlineRow")), QStringLiteral("04.05.2026, 18:30"));
  EXPECT_EQ(countOf(QStringLiteral("likeButton")), QString()) << "no number at zero likes";
  EXPECT_EQ(countOf(QStringLiteral("commentsButton")), QStringLiteral("1"));
  ASSERT_TRUE(visible(QStringLiteral("commentBadges")));
  EXPECT_TRUE(visible(QStringLiteral("mentionBadge")));
  shoot(QStringLiteral("view_numbered_badges"));

  // The count goes from hidden to "1", so waiting for the drawn number also shows that the
  // holder's change reached the QML.
  click(QStringLiteral("likeButton"));
  ASSERT_TRUE(waitUntil([&] { return countOf(QStringLiteral("likeButton")) == QStringLiteral("1"); }));
  EXPECT_TRUE(holder->state().viewerLiked);
  shoot(QStringLiteral("view_liked"));

  show(QStringLiteral("TN"));
  EXPECT_TRUE(textOf(QStringLiteral("taskHeader")).contains(QStringLiteral("Ещё не принята сервисом")));
  EXPECT_FALSE(textOf(QStringLiteral("taskHeader")).contains(QStringLiteral("ABC-"))) << "no key unnumbered";
  EXPECT_EQ(rowValue(QStringLiteral("performerRow")), QStringLiteral("Не назначен"));
  EXPECT_FALSE(visible(QStringLiteral("deadlineRow")));
  EXPECT_FALSE(visible(QStringLiteral("commentBadges")));
  EXPECT_EQ(countOf(QStringLiteral("commentsButton")), QString());
  shoot(QStringLiteral("view_unnumbered"));
}

TEST_F(TaskViewDialogTest, InANarrowWindowTheViewShrinksToItAndKeepsItsMenu) {
  show(QStringLiteral("T7"), OstrelUser{.id = kSeedAnnId, .name = QStringLiteral("Анна")});
  // The dialog is opened at 720 and then narrowed, so this checks that it follows a resize and not
  // just its first layout. Both the root item and the window are resized, as in show().
  view->item()->setSize(QSizeF(400, 720));
  view->resize(400, 720);
  // waitFor() also waits for the window's polish, so the geometry read below belongs to the new
  // width.
  QQuickItem *menu = waitFor(QStringLiteral("task-menu-button"));
  const QRectF shown = menu->mapRectToScene(QRectF(0, 0, menu->width(), menu->height()));
  EXPECT_GE(shown.left(), 0);
  EXPECT_LE(shown.right(), 400);
  const auto *dialog = popup(QStringLiteral("taskViewDialog"));
  EXPECT_LE(dialog->property("x").toReal() + dialog->property("width").toReal(), 400);
  shoot(QStringLiteral("view_narrow"));
  openMenu();
  shoot(QStringLiteral("view_narrow_menu"));
}

TEST_F(TaskViewDialogTest, TheThreeDotsButtonOpensTheMenuOfTheTasksNumberAndStatus) {
  // The number decides on the link item: TN is the one case without it. The status decides the
  // rest: TS loses decline, and TC loses it too and offers the return to the board in place of
  // archiving.
  const struct {
    const char *task;
    const char *shot;
    QStringList labels;
  } cases[] = {
      {"T7",
       "view_menu_numbered",
       {QStringLiteral("Копировать ссылку на задачу"), QStringLiteral("Копировать название задачи"),
        QStringLiteral("Архивировать"), QStringLiteral("Отклонить задачу")}},
      {"TN",
       "view_menu_unnumbered",
       {QStringLiteral("Копировать название задачи"), QStringLiteral("Архивировать"),
        QStringLiteral("Отклонить задачу")}},
      {"TS",
       "view_menu_solved",
       {QStringLiteral("Копировать ссылку на задачу"), QStringLiteral("Копировать название задачи"),
        QStringLiteral("Архивировать")}},
      {"TC",
       "view_menu_closed",
       {QStringLiteral("Копировать ссылку на задачу"), QStringLiteral("Копировать название задачи"),
        QStringLiteral("Вернуть задачу на доску")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.task);
    show(QLatin1String(c.task));
    openMenu();
    EXPECT_EQ(menuShown(), c.labels);
    shoot(QLatin1String(c.shot));
    escape();
    ASSERT_TRUE(waitGone(QStringLiteral("taskMenu")));
    // Both popups are open when Escape is pressed, and the key must reach the upper one without
    // closing the dialog under it.
    EXPECT_TRUE(popupOpen(QStringLiteral("taskViewDialog"))) << "Escape closes the menu alone";
    EXPECT_TRUE(hostCalls.isEmpty()) << "a dismissed menu does nothing";
  }
}

TEST_F(TaskViewDialogTest, TheMenusItemsCopyAndCallTheHost) {
  show(QStringLiteral("T7"));
  choose(QStringLiteral("link"));
  choose(QStringLiteral("title"));
  // Two copies are awaited before comparing, and the comparison also holds their order: link, then
  // title.
  ASSERT_TRUE(waitUntil([&] { return clipboard.size() == 2; }));
  EXPECT_EQ(clipboard, (QStringList{QStringLiteral("https://web.example/ABC-7"),
                                    QStringLiteral("ABC-7: Собрать отзывы пользователей о новой доске")}));
  EXPECT_EQ(feedback.shown.count(QStringLiteral("notice Скопировано в буфер")), 2);
  choose(QStringLiteral("archive"));
  choose(QStringLiteral("decline"));
  ASSERT_TRUE(waitUntil([&] { return hostCalls.size() == 2; }));

  show(QStringLiteral("TC"));
  // The same menu value as for T7 above, but the task is closed, so the host is asked to bring it
  // back.
  choose(QStringLiteral("archive"));
  ASSERT_TRUE(waitUntil([&] { return hostCalls.size() == 3; }));
  EXPECT_EQ(hostCalls, (QStringList{QStringLiteral("archive"), QStringLiteral("decline"),
                                    QStringLiteral("bring back")}));

  show(QStringLiteral("TN"));
  choose(QStringLiteral("title"));
  ASSERT_TRUE(waitUntil([&] { return clipboard.size() == 3; }));
  // Without a number the copied title has no key in front.
  EXPECT_EQ(clipboard.last(), QStringLiteral("Ещё не принята сервисом"));
}

} // namespace
} // namespace ostrel::test
