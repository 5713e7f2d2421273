/*
 * Drives the board and archive pages through a real QML window: it seeds a small project, loads a
 * page over a BoardHolder, then sends mouse and key events and checks both what the items show and
 * what the holder or the store has recorded. Each test calls load and then waitShown before it
 * looks for items, because lookups go by object name in the current view. A second load replaces
 * that view, so item, window and holder pointers from the earlier page must not be used after it.
 * One long test takes pictures of the page's states in order, each building on data seeded by the
 * steps before; the others check single behaviours.
 */
#include "app/page/board/board_fixture.h"

#include "app/kit/app_overlay.h"
#include "app/support/qml_view.h"

#include <QtTest/QTest>

#include <algorithm>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kBotId = QStringLiteral("M-bot");

// Scene coordinates, which are what the QTest mouse calls take as window positions. The item must
// not be null, so callers that are unsure of a lookup assert on it first.
QPoint centreOf(const QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Holds the seeded tasks, the current view and the pointer helpers that the tests share. The six
// seeded tasks are spread so that statuses, performers and deadlines differ; several tests count
// on exactly these rows.
class BoardPageTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    // The overlay is one instance for the whole process, so it is reset before and after each test
    // to keep one test's leftovers out of the next.
    AppOverlay::instance().reset();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // No status is given here, so the task takes the default one. T1 and T4 are the two tasks with
    // kSeedOwnerId as performer, which is where the count of 2 on the personal board comes from.
    task(QStringLiteral("T1"), kAbcId, QStringLiteral("Собрать отзывы пользователей о новой доске"),
         {.performer = kSeedOwnerId, .number = 1});
    // The deadline lies 3,600,000 ms, one hour, before now, so the task is overdue whenever the
    // test runs. It also fills the in_progress cell of kSeedAnnId, the target of the drags below.
    task(QStringLiteral("T2"), kAbcId,
         QStringLiteral(
             "Просроченная задача с длинным названием, которое не влезает в три строки карточки никак"),
         {.status = QStringLiteral("in_progress"),
          .performer = kSeedAnnId,
          .deadlineMs = now - 3'600'000,
          .number = 2});
    // Seeded without a number, unlike the other five, to have a card in that state on the board.
    task(QStringLiteral("T3"), kAbcId, QStringLiteral("Ещё не принята сервисом"), {.performer = kSeedAnnId});
    task(QStringLiteral("T4"), kAbcId, QStringLiteral("Готово"),
         {.status = QStringLiteral("solved"), .performer = kSeedOwnerId, .number = 4});
    task(QStringLiteral("T5"), kAbcId, QStringLiteral("Идея на потом"),
         {.status = QStringLiteral("idea"), .number = 5});
    // Has no performer, and its deadline is 3 × 86,400,000 ms, three days, ahead. It gives the
    // board a row without a performer, which the drag test looks up with an empty id.
    task(QStringLiteral("T6"), kAbcId, QStringLiteral("Без исполнителя"),
         {.deadlineMs = now + 86'400'000 * 3, .number = 6});
  }
  void TearDown() override { AppOverlay::instance().reset(); }

  // The page over a holder of these parts, at a desktop size.
  BoardHolder *load(const QString &page, const QVariantMap &params, bool archive = false) {
    // Replacing the view destroys the previous page together with its holder, so every pointer
    // taken from it dangles from here on.
    view = std::make_unique<QmlView>();
    auto *holder = new BoardHolder(parts());
    holder->setArchive(archive);
    // The holder goes to QML with no parent at first. JavaScript ownership lets the engine free
    // it, and the parent set below ties its life to the page item, so the raw pointer returned
    // stays valid until the next load.
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::JavaScriptOwnership);
    EXPECT_TRUE(
        view->loadFile(QStringLiteral("page/board/qml/") + page,
                       {{QStringLiteral("holder"), QVariant::fromValue(holder)},
                        {QStringLiteral("routeMatch"), QVariantMap{{QStringLiteral("params"), params}}}}));
    view->item()->setSize(QSizeF(1000, 740));
    view->resize(1000, 740);
    holder->setParent(view->item());
    return holder;
  }
  // Returns void because ASSERT_TRUE needs it. The failure message prints the state the holder was
  // stuck in. The polish wait afterwards lets layouts settle, so positions read by the caller are
  // final.
  void waitShown(BoardHolder *holder, const QString &shown) {
    ASSERT_TRUE(waitUntil([&] { return holder->shown() == shown; })) << holder->shown().toStdString();
    QQuickTest::qWaitForPolish(view->window());
  }
  // Finds a visible label with exactly this text and climbs its parents to the enclosing
  // taskThumbnail. Returns null if there is none. Fetch the card again after anything that may
  // rebuild the rows, such as a move or a language change.
  QQuickItem *card(const QString &title) const {
    for (QQuickItem *label : view->findAll(QStringLiteral("cardTitle"))) {
      if (label->property("text").toString() != title || !label->isVisible())
        continue;
      for (QQuickItem *up = label; up; up = up->parentItem()) {
        if (up->objectName() == QLatin1String("taskThumbnail"))
          return up;
      }
    }
    return nullptr;
  }
  // Matches the cell by its model, not by position, so it works for empty cells too. An empty
  // performer means the row without one. Hidden cells are skipped, and null comes back when
  // nothing matches.
  QQuickItem *column(const QString &status, const QString &performer) const {
    for (QQuickItem *cell : view->findAll(QStringLiteral("taskColumn"))) {
      auto *model = qobject_cast<TaskCellModel *>(cell->property("cell").value<QObject *>());
      if (model && model->status() == status && model->performerId() == performer && cell->isVisible())
        return cell;
    }
    return nullptr;
  }
  // Press, hold past the drag delay, move in steps, release.
  void drag(QQuickItem *from, const QPoint &to) {
    QQuickWindow *window = view->window();
    const QPoint start = centreOf(from);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    // A shorter hold would leave this a plain click or a move without a drag.
    QTest::qWait(260);
    // Multiplying before dividing keeps the path exact at its end: for a distance of 104, step 10
    // gives 1040 / 10 = 104, while dividing first would round to 10 and stop at 100.
    for (int step = 1; step <= 10; ++step)
      QTest::mouseMove(window, start + (to - start) * step / 10);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
  }
  // Takes four pictures per name, for example board_loading_ru_light, then ru_dark, en_light and
  // en_dark. It therefore leaves the page in English and dark, and a caller that compares text
  // afterwards must set the language itself. The prepare step runs after each switch, so it acts
  // on the items as they are then.
  void shoot(const QString &name, const std::function<void()> &prepare = {}) {
    for (const bool ru : {true, false}) {
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        if (prepare)
          prepare();
        else // away from every button, so none shows a hover it was not given
          QTest::mouseMove(view->window(), QPoint(3 + int(dark), view->window()->height() - 3));
        QQuickTest::qWaitForPolish(view->window());
        QTest::qWait(30);
        view->screenshot(
            QStringLiteral("board_%1_%2_%3").arg(name, ru ? "ru" : "en", dark ? "dark" : "light"));
      }
    }
  }

  // Writes the membership row straight into the seed as an operation, with the role fixed to
  // employee.
  void member(const QString &projectId, const QString &memberId) {
    ProjectMemberRow membership;
    membership.projectId = projectId;
    membership.memberId = memberId;
    membership.role = QStringLiteral("employee");
    seed().apply(membership, OpType::setProjectMember);
  }

  LookRestorer restorer;
  // Declared after restorer, so it is destroyed before it: the page is gone by the time the
  // restorer's destructor runs.
  std::unique_ptr<QmlView> view;
};

// The order of the steps matters: later ones add a bot, 200 tasks and a second project with the
// key ABC, which would change the earlier pictures if moved up.
TEST_F(BoardPageTest, ScreenshotsOfEveryState) {
  QQuickWindow *window = nullptr;
  // Must be held before the load, or the board could arrive before the loading state is pictured.
  api.held.insert(QStringLiteral("getBoardByKey"));
  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  window = view->window();
  shoot(QStringLiteral("loading"));
  api.release();
  waitShown(board, QStringLiteral("board"));
  shoot(QStringLiteral("project"));

  const QString mine = QStringLiteral("Собрать отзывы пользователей о новой доске");
  int wiggle = 0;
  // The pointer moves a pixel each time, so the hover follows a card the language rebuilt.
  const auto pointAt = [&](const QPoint &at) {
    // Captures the point by value, since the returned function outlives this call, and the counter
    // by reference, so it runs on across pictures: the x offset goes 1, 0, 1, 0, and each call is
    // a real move.
    return [&, at] { QTest::mouseMove(window, at + QPoint(++wiggle % 2, 0)); };
  };
  shoot(QStringLiteral("card_hover"), pointAt(centreOf(card(mine))));

  // A card held by its lower right corner and dragged: over a cell of another row, then over
  // "Archive", which the copy then leaves mostly in sight.
  QQuickItem *held = card(mine);
  // 14 pixels in from the right edge and 8 up from the bottom, so the copy hangs up and to the
  // left of the pointer.
  const QPoint from = held->mapToScene(QPointF(held->width() - 14, held->height() - 8)).toPoint();
  // The button stays down through both drag pictures; the release comes only after the pointer has
  // gone back to this point.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
  QTest::qWait(260);
  const QPoint overCell = centreOf(column(QStringLiteral("in_progress"), kSeedAnnId));
  for (int step = 1; step <= 10; ++step)
    QTest::mouseMove(window, from + (overCell - from) * step / 10);
  ASSERT_TRUE(board->dragging());
  shoot(QStringLiteral("drag_over_cell"), pointAt(overCell));
  const QPoint overArchive = centreOf(view->find(QStringLiteral("archiveButton")));
  for (int step = 1; step <= 10; ++step)
    QTest::mouseMove(window, overCell + (overArchive - overCell) * step / 10);
  shoot(QStringLiteral("drag_over_archive"), pointAt(overArchive));
  // Going back to the start before the release drops the card where it came from, so T1 is not
  // archived and later pictures still have it.
  for (int step = 1; step <= 10; ++step)
    QTest::mouseMove(window, overArchive + (from - overArchive) * step / 10);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from);
  ASSERT_TRUE(waitUntil([&] { return !board->dragging(); }));
  QTest::mouseMove(window, QPoint(5, 690));

  // A new task on its way to the replica: shown at once, flat, neither tapped nor dragged.
  api.held.insert(QStringLiteral("newTask"));
  board->addTask();
  board->editorSave({{QStringLiteral("title"), QStringLiteral("Новая задача, ещё не сохранена")}});
  QQuickItem *working = view->find(QStringLiteral("workingTable"));
  // Scrolls to the end again in each pass, as the new card has to be in sight after every language
  // and theme switch.
  shoot(QStringLiteral("optimistic"), [&] { QMetaObject::invokeMethod(working, "positionViewAtEnd"); });
  api.release();
  // A title alone is not enough, as the unsaved card has it too; the id shows that the task was
  // accepted. Waiting here keeps the save from finishing in the middle of the search pictures.
  ASSERT_TRUE(waitUntil([&] {
    for (const TaskCard &card : board->state().board->getFilterTasks(QStringLiteral("open")))
      if (card->title.startsWith(QStringLiteral("Новая")) && card->id)
        return true;
    return false;
  }));

  board->toggleSearch();
  // Gives the panel time to slide in before it is pictured.
  QTest::qWait(400);
  shoot(QStringLiteral("search_empty"));
  typeText(window, QStringLiteral("отзыв"));
  shoot(QStringLiteral("search_hits"));
  // Typed after the text already in the field, so the query becomes "отзывййй", which no title
  // contains.
  typeText(window, QStringLiteral("ййй"));
  shoot(QStringLiteral("search_nothing"));

  waitShown(load(QStringLiteral("BoardPage.qml"),
                 {{QStringLiteral("taskKey"), QStringLiteral("ABC")}, {QStringLiteral("embedded"), true}}),
            QStringLiteral("board"));
  // load has set 1000 by 740, so the narrower size can be given only after it, to the window and
  // the page item alike.
  view->resize(720, 700);
  view->item()->setSize(QSizeF(720, 700));
  shoot(QStringLiteral("embedded"));

  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("NOPE")}}),
            QStringLiteral("error"));
  AppOverlay::instance().reset();
  // The last picture left the page in English, and the text compared below is Russian.
  setRu(true);
  QQuickItem *unavailable = view->find(QStringLiteral("boardUnavailable"));
  ASSERT_TRUE(unavailable && unavailable->isVisible());
  EXPECT_EQ(unavailable->property("text").toString(),
            QStringLiteral("Проект недоступен — вас исключили или его удалили"));
  shoot(QStringLiteral("unavailable"));

  waitShown(load(QStringLiteral("BoardPage.qml"), {}), QStringLiteral("board"));
  shoot(QStringLiteral("personal"));

  // Seeded only now, so that the bot and its three tasks are absent from the project pictures
  // above.
  seed().bot(kBotId, QStringLiteral("Помощник"));
  member(kAbcId, kBotId);
  task(QStringLiteral("B1"), kAbcId, QStringLiteral("Разобрать входящие отзывы"),
       {.performer = kBotId, .number = 20});
  task(QStringLiteral("B2"), kAbcId, QStringLiteral("Написать сводку за неделю"),
       {.status = QStringLiteral("in_progress"), .performer = kBotId, .number = 21});
  task(QStringLiteral("B3"), kAbcId, QStringLiteral("Идея бота"),
       {.status = QStringLiteral("idea"), .performer = kBotId, .number = 22});
  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("bots"), true}}), QStringLiteral("board"));
  shoot(QStringLiteral("bots"));

  // The status repeats every 3 tasks and the performer every 2, so 6 tasks in a row cover each
  // pair. Task i = 5 gets the third status, kSeedOwnerId and number 6.
  for (int i = 0; i < 200; ++i) {
    task(QStringLiteral("Z%1").arg(i), kXyzId, QStringLiteral("Задача %1 большой доски").arg(i + 1),
         {.status = kWorkingStatuses.at(i % 3),
          .performer = i % 2 ? kSeedOwnerId : kSeedAnnId,
          .number = i + 1});
  }
  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("XYZ")}}),
            QStringLiteral("board"));
  shoot(QStringLiteral("200_cards"));

  // A second project with the key ABC makes "ABC-1" ambiguous, so the page offers a choice instead
  // of a board. From here on a load by this key stops at the chooser.
  seed().project(QStringLiteral("P-abc2"), QStringLiteral("ABC"), QStringLiteral("Альфа-2"));
  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC-1")}}),
            QStringLiteral("chooser"));
  shoot(QStringLiteral("chooser"));

  // Every fifth task, from i = 0 to 35, is declined and the rest closed: 8 and 32. The numbers run
  // from 100 to 139.
  for (int i = 0; i < 40; ++i)
    task(QStringLiteral("A%1").arg(i), QStringLiteral("P-abc2"), QStringLiteral("Закрытая %1").arg(i),
         {.status = i % 5 ? QStringLiteral("closed") : QStringLiteral("declined"), .number = 100 + i});
  waitShown(
      load(QStringLiteral("ArchivePage.qml"),
           {{QStringLiteral("taskKey"), QStringLiteral("ABC")}, {QStringLiteral("projectId"), QString()}},
           true),
      QStringLiteral("chooser"));
  // The load was nested in waitShown, so the holder is read back from the page's own property.
  // Choosing a project then takes this same holder from the chooser to the board.
  BoardHolder *archive = view->item()->property("holder").value<BoardHolder *>();
  archive->choose(1);
  waitShown(archive, QStringLiteral("board"));
  shoot(QStringLiteral("archive"));
}

TEST_F(BoardPageTest, TheDividerStopsWhenTheLowerPaneHasFivePercentLeft) {
  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  waitShown(board, QStringLiteral("board"));
  QQuickItem *divider = view->find(QStringLiteral("boardDivider"));
  QQuickItem *split = view->find(QStringLiteral("boardSplit"));
  QQuickItem *lower = view->find(QStringLiteral("lowerPane"));
  ASSERT_TRUE(divider && split && lower);
  // Pins the starting share, so the 5 percent checked later is known to come from the drag.
  EXPECT_NEAR(lower->height() / split->height(), 0.375, 0.02);

  QQuickWindow *window = view->window();
  const QPoint start = centreOf(divider);
  // Two pixels above the window's bottom edge. Without a limit the lower pane would shrink to
  // almost nothing, so ending at 5 percent shows that the divider stopped before the pointer did.
  const QPoint bottom(start.x(), window->height() - 2);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  for (int step = 1; step <= 12; ++step)
    QTest::mouseMove(window, start + (bottom - start) * step / 12);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, bottom);
  QQuickTest::qWaitForPolish(window);
  // The tolerance is tight on purpose: on a split 700 pixels high it allows 35 pixels, give or
  // take 1.4.
  EXPECT_NEAR(lower->height() / split->height(), 0.05, 0.002);
  EXPECT_NEAR(board->lowerPaneWeight(), 0.05, 0.002) << "the holder has the new weight";
}

TEST_F(BoardPageTest, TheSearchPanelSearchesAtEveryKeystrokeAndClearingRemovesTheResults) {
  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  waitShown(board, QStringLiteral("board"));
  QQuickWindow *window = view->window();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    centreOf(view->find(QStringLiteral("boardSearchButton"))));
  // The field is looked up anew on each try and may be null at first, as it need not exist before
  // the panel opens.
  ASSERT_TRUE(waitUntil([&] {
    auto *field = view->find(QStringLiteral("boardSearchField"));
    return field && field->hasActiveFocus();
  })) << "the field has the focus as soon as the panel opens";
  QQuickItem *panel = view->find(QStringLiteral("boardSearchPanel"));
  QQuickItem *results = view->find(QStringLiteral("boardSearchResults"));
  ASSERT_TRUE(panel && results);
  EXPECT_FALSE(results->isVisible());

  // The hit count is read right after each key with no wait, so the search has to run within the
  // keystroke. The query grows as "Г", "Го", "Гот", "Готж".
  QList<int> hits;
  for (const QString &key :
       {QStringLiteral("Г"), QStringLiteral("о"), QStringLiteral("т"), QStringLiteral("ж")}) {
    typeText(window, key);
    hits << int(panel->property("hits").toList().size());
  }
  // The last two counts are exact, while the first is only required to be at least one, so seeded
  // titles may change without breaking it.
  EXPECT_EQ(hits.mid(2), (QList<int>{1, 0})) << "\"Гот\" finds the solved task, \"Готж\" nothing";
  EXPECT_GE(hits.first(), 1);
  QQuickTest::qWaitForPolish(window);
  QQuickItem *nothing = view->find(QStringLiteral("searchEmpty"));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(waitUntil([&] { return nothing->isVisible(); })) << "once the panel has slid in";
  EXPECT_EQ(nothing->property("text").toString(), QStringLiteral("Ничего не найдено"));

  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    centreOf(view->find(QStringLiteral("boardSearchClear"))));
  QQuickTest::qWaitForPolish(window);
  EXPECT_FALSE(results->isVisible()) << "no text, no result area";
  EXPECT_EQ(results->height(), 0);
}

// A board makes the rows and cards of the tables its kind shows, none for the other kind's hidden
// table, and a card's copy under the pointer only while that card is dragged.
TEST_F(BoardPageTest, ABoardMakesOnlyTheCardsItShowsAndADragCopyOnlyWhileDragging) {
  const auto everyCardShown = [this] {
    // True for an empty list as well, which is why the number of cards is checked before each use.
    const QList<QQuickItem *> cards = view->findAll(QStringLiteral("taskThumbnail"));
    return std::all_of(cards.cbegin(), cards.cend(),
                       [](const QQuickItem *card) { return card->isVisible(); });
  };
  const auto rows = [this](const QString &table) { return view->find(table)->property("count").toInt(); };

  waitShown(load(QStringLiteral("BoardPage.qml"), {}), QStringLiteral("board"));
  EXPECT_EQ(view->findAll(QStringLiteral("taskThumbnail")).size(), 2) << "the viewer's two open tasks";
  EXPECT_TRUE(everyCardShown());
  EXPECT_EQ(rows(QStringLiteral("workingTable")), 0);
  EXPECT_EQ(rows(QStringLiteral("lowerTable")), 0);

  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  waitShown(board, QStringLiteral("board"));
  // One card for each seeded task, T1 to T6, whatever its status or performer.
  EXPECT_EQ(view->findAll(QStringLiteral("taskThumbnail")).size(), 6);
  EXPECT_TRUE(everyCardShown());
  EXPECT_EQ(rows(QStringLiteral("personalTable")), 0);
  EXPECT_TRUE(view->findAll(QStringLiteral("dragCopy")).isEmpty());

  QQuickItem *held = card(QStringLiteral("Готово"));
  ASSERT_TRUE(held);
  QQuickWindow *window = view->window();
  const QPoint start = centreOf(held);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  // No move has been sent yet: holding the button is enough to start the drag.
  ASSERT_TRUE(waitUntil([&] { return board->dragging(); }));
  QTest::mouseMove(window, start + QPoint(30, 20));
  const QList<QQuickItem *> copies = view->findAll(QStringLiteral("dragCopy"));
  ASSERT_EQ(copies.size(), 1);
  EXPECT_TRUE(copies.first()->isVisible());
  EXPECT_EQ(copies.first()->property("taskId").toString(), QStringLiteral("T4"));
  // Compares top left corners. The original stays in place while the copy is shifted by exactly
  // the pointer's move, (30, 20), so the grab point does not jump.
  EXPECT_EQ(copies.first()->mapToScene({}).toPoint(), held->mapToScene({}).toPoint() + QPoint(30, 20))
      << "held where it was grabbed";
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start);
  // Waits for both, as the copy may outlive the end of the drag by a moment. The drop on its own
  // cell must then leave the status as it was.
  ASSERT_TRUE(
      waitUntil([&] { return !board->dragging() && view->findAll(QStringLiteral("dragCopy")).isEmpty(); }));
  EXPECT_EQ(board->state().board->getTask(QStringLiteral("T4"))->status, QStringLiteral("solved"));
}

// A board's tables have no current row: a list with one makes an invisible highlight that follows
// the row's height in an animation, redrawing the whole window for a second after the board opens
// as the first row settles to its cards.
TEST_F(BoardPageTest, TheTablesMakeNoHighlightToAnimate) {
  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}}),
            QStringLiteral("board"));
  for (const QString &name : {QStringLiteral("workingTable"), QStringLiteral("lowerTable")}) {
    QQuickItem *table = view->find(name);
    ASSERT_TRUE(table);
    // An empty table would have no highlight anyway, so the check below means something only with
    // rows present.
    ASSERT_GT(table->property("count").toInt(), 0) << name.toStdString();
    EXPECT_EQ(table->property("highlightItem").value<QQuickItem *>(), nullptr) << name.toStdString();
  }
}

TEST_F(BoardPageTest, DragsMoveCardsAtOnceAndAPlainClickOpensTheTask) {
  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  waitShown(board, QStringLiteral("board"));
  // A baseline, so that the check after the drop counts what the drag sent and not what was there
  // before.
  const int opsBefore = int(ownOps().count(QStringLiteral("upsert_task")));
  QQuickItem *unassigned = column(QStringLiteral("open"), QString());
  ASSERT_TRUE(unassigned) << "the row without a performer";
  // The row has to stay tall enough to be a drop target.
  EXPECT_GE(unassigned->height(), 100);

  QQuickItem *mine = card(QStringLiteral("Собрать отзывы пользователей о новой доске"));
  ASSERT_TRUE(mine);
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(mine));
  ASSERT_TRUE(waitUntil([&] { return dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).size() == 1; }));
  // Closed before the drag, so that no dialog is open while the card is moved.
  dialogs.dismiss(dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().id);

  QQuickItem *target = column(QStringLiteral("in_progress"), kSeedAnnId);
  ASSERT_TRUE(target);
  drag(mine, centreOf(target));
  ASSERT_TRUE(waitUntil([&] {
    return board->state().board->getTask(QStringLiteral("T1"))->status == QStringLiteral("in_progress");
  }));
  EXPECT_EQ(board->state().board->getTask(QStringLiteral("T1"))->performer_id, kSeedAnnId);
  // The drop changes the status and the performer together, and exactly one operation must carry
  // both. The board's own state is checked first, since the card moves before the store has it.
  ASSERT_TRUE(waitUntil([&] { return ownOps().count(QStringLiteral("upsert_task")) == opsBefore + 1; }));
  EXPECT_EQ(stored(QStringLiteral("T1"))->performerId, kSeedAnnId);
  EXPECT_FALSE(board->dragging());

  QQuickTest::qWaitForPolish(view->window());
  // Looked up again because the card now belongs to another cell, and the old pointer may refer to
  // an item that is gone.
  QQuickItem *moved = card(QStringLiteral("Собрать отзывы пользователей о новой доске"));
  ASSERT_TRUE(moved);
  drag(moved, centreOf(view->find(QStringLiteral("archiveButton"))));
  // Dropping on the button sets the status to closed and touches nothing else that is checked
  // here: the performer from the first drag must survive.
  ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("T1"))->status == QStringLiteral("closed"); }));
  EXPECT_EQ(stored(QStringLiteral("T1"))->performerId, kSeedAnnId) << "archived with its performer";
}

} // namespace
} // namespace ostrel
