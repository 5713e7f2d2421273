/*
 * Checks what a board shows, asks of the data API and saves, step by step, with the replica real
 * and failures scripted. A test seeds rows, opens a holder by key, or with no key for the personal
 * board, then calls the methods the screen would call. Assertions made directly after a call cover
 * what has to happen at once, and those behind waitUntil cover what arrives through the event
 * loop. Fixed waits are there to show that something does not happen. Alerts and questions are
 * compared as "kind title | text" lines.
 */
#include "app/page/board/board_fixture.h"

#include "app/search/snippet_spans.h"

#include <QRegularExpression>
#include <QtTest/QTest>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// The general alert title, used as a prefix where the rest of the alert isn't what is being
// tested.
const QString kFailed = QStringLiteral("Не удалось!");

class BoardHolderTest : public BoardFixture {
protected:
  // Counts attempts, failed ones included, since the API logs a call before it fails it. Loads of
  // the personal board have another name and aren't counted.
  int loads() const { return int(api.calls.filter(QStringLiteral("getBoardByKey")).size()); }
};

// Covers the three ends of a first load and what a reload may change. A failure is told to the
// user only when there is no board to keep; with one on screen the caller gets the exception and
// the view stays.
TEST_F(BoardHolderTest, LoadsTheBoardOrShowsTheChooserOrTheFailure) {
  task(QStringLiteral("T1"), kAbcId, QStringLiteral("Первая"), {.number = 1});
  auto holder = std::make_unique<BoardHolder>(parts());
  holder->setKey(QStringLiteral("ABC"));
  EXPECT_EQ(holder->shown(), QStringLiteral("loading"));
  EXPECT_DOUBLE_EQ(holder->lowerPaneWeight(), 0.375);
  EXPECT_FALSE(holder->searchOpen());
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return holder->shown() == QStringLiteral("board"); }));
  EXPECT_EQ(holder->title(), QStringLiteral("Альфа"));
  EXPECT_TRUE(feedback.shown.isEmpty());

  // With a board shown, a failed reload changes nothing.
  holder->onDividerDrag(0.2);
  holder->toggleSearch();
  // Holding the pointer keeps this board alive, so the comparison after the failure proves that it
  // is the very same object and not an equal one loaded again.
  const std::shared_ptr<BoardState> shown = holder->state().board;
  api.failing.insert(QStringLiteral("getBoardByKey"));
  // An explicit fetch passes the error on to its caller, while the holder's own state stays as it
  // was.
  EXPECT_THROW(runTask(holder->fetchTasks()), InternalServerError);
  api.failing.clear();
  EXPECT_EQ(holder->state().board, shown);
  ASSERT_NE(runTask(holder->fetchTasks()), nullptr);
  EXPECT_EQ(holder->shown(), QStringLiteral("board"));
  EXPECT_DOUBLE_EQ(holder->lowerPaneWeight(), 0.2) << "the weight survives reloads";
  EXPECT_TRUE(holder->searchOpen()) << "the search flag survives reloads";

  // A second project with the same key: the chooser, no alert; choosing loads that project.
  seed().project(QStringLiteral("P-abc2"), QStringLiteral("ABC"), QStringLiteral("Альфа-2"));
  auto ambiguous = open(QStringLiteral("ABC"));
  ASSERT_EQ(ambiguous->shown(), QStringLiteral("chooser"));
  EXPECT_TRUE(feedback.shown.isEmpty());
  EXPECT_EQ(ambiguous->chooserPrompt(),
            QStringLiteral("Ключ «ABC» у нескольких проектов — выберите, куда открыть:"));
  ASSERT_EQ(ambiguous->candidates().size(), 2);
  // The name is read from entry 1 because choose(1) below takes the same index; the order of the
  // two candidates is left open.
  const QString chosen =
      ambiguous->candidates().value(1).toMap().value(QStringLiteral("projectName")).toString();
  QStringList seen;
  // Notes the state at every change, since "loading" may be over before a waiting loop gets to
  // look at it.
  QObject::connect(ambiguous.get(), &BoardHolder::stateChanged, [&] { seen << ambiguous->shown(); });
  ambiguous->choose(1);
  ASSERT_TRUE(waitUntil([&] { return ambiguous->shown() == QStringLiteral("board"); }));
  EXPECT_EQ(seen.first(), QStringLiteral("loading"));
  EXPECT_EQ(ambiguous->title(), chosen);

  // Any other failure: the failure state and its alert.
  auto missing = open(QStringLiteral("NOPE"));
  EXPECT_EQ(missing->shown(), QStringLiteral("error"));
  // Comparing the whole list shows that this is the first alert of the test: neither the failed
  // reload nor the ambiguous key added one.
  EXPECT_EQ(feedback.shown,
            QStringList{QStringLiteral("alert Не удалось! | Ничего не найдено: Проект NOPE")});
}

// The same ambiguity that brings up the chooser on a first load must not replace a board in use.
// fetchTasks() then returns null instead of throwing.
TEST_F(BoardHolderTest, AnAmbiguousReloadLeavesTheBoardShown) {
  auto holder = open(QStringLiteral("ABC"));
  ASSERT_EQ(holder->shown(), QStringLiteral("board"));
  seed().project(QStringLiteral("P-abc2"), QStringLiteral("ABC"), QStringLiteral("Альфа-2"));
  EXPECT_EQ(runTask(holder->fetchTasks()), nullptr);
  EXPECT_EQ(holder->shown(), QStringLiteral("board"));
  EXPECT_TRUE(feedback.shown.isEmpty());
}

// The load is answered after 30 ms but the holder is closed at once, so the answer comes to a
// closed holder. Waiting 80 ms lets it arrive before anything is checked.
TEST_F(BoardHolderTest, NothingIsEmittedAfterCloseEvenFromALoadStillRunning) {
  api.boardDelay = 30ms;
  auto holder = std::make_unique<BoardHolder>(parts());
  holder->setKey(QStringLiteral("ABC"));
  int emitted = 0;
  QObject::connect(holder.get(), &BoardHolder::stateChanged, [&] { ++emitted; });
  holder->start();
  holder->close();
  QTest::qWait(80);
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(holder->shown(), QStringLiteral("loading"));
  // User actions after the close are dropped as well: they emit nothing and leave the state alone.
  holder->toggleSearch();
  holder->onDividerDrag(0.3);
  holder->onTaskDragStarted();
  EXPECT_EQ(emitted, 0);
  EXPECT_FALSE(holder->dragging());
}

// The quiet time is 300 ms and the writes come 60 ms apart, so each one starts the wait again. The
// last write is at about 240 ms, the check at about 300 ms, and the reload is due near 540 ms. The
// rows belong to project XYZ, so a change elsewhere in the replica reloads this board too.
TEST_F(BoardHolderTest, ABurstOfReplicaChangesReloadsOnceAfterTheQuietTime) {
  // Set before open(), which copies it into the holder.
  reloadDelay = 300ms;
  auto holder = open(QStringLiteral("ABC"));
  ASSERT_TRUE(waitUntil([&] { return loads() == 1; }));
  QTest::qWait(50);
  const int before = loads();
  for (int i = 0; i < 5; ++i) {
    task(QStringLiteral("X%1").arg(i), kXyzId, QStringLiteral("Чужая"));
    QTest::qWait(60);
  }
  EXPECT_EQ(loads(), before) << "no reload inside the burst";
  ASSERT_TRUE(waitUntil([&] { return loads() == before + 1; }));
  // Longer than the 300 ms quiet time, so a second reload left over from the burst would have
  // shown up.
  QTest::qWait(400);
  EXPECT_EQ(loads(), before + 1);
}

TEST_F(BoardHolderTest, InAppEventsOfTheKeysProjectReloadAtOnce) {
  // With ten seconds of quiet time, a reload seen soon after an event can't be the delayed one
  // that follows a replica change.
  reloadDelay = 10s;
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Седьмая"), {.number = 7});
  // The board is opened by a task key, yet events name only the project: "ABC" has to match
  // "ABC-7".
  auto holder = open(QStringLiteral("ABC-7"));
  EXPECT_EQ(eventTypes, kBoardEventTypes);
  ASSERT_TRUE(events);
  ASSERT_TRUE(waitUntil([&] { return loads() >= 1; }));
  QTest::qWait(30);
  const int before = loads();
  events(NotificationMessageData{.type = QStringLiteral("edit_task"), .project_key = QStringLiteral("XYZ")});
  // An event without a project key is ignored just like one for another project.
  events(NotificationMessageData{.type = QStringLiteral("edit_task")});
  QTest::qWait(30);
  EXPECT_EQ(loads(), before);
  events(NotificationMessageData{.type = QStringLiteral("new_task"), .project_key = QStringLiteral("ABC")});
  EXPECT_TRUE(waitUntil([&] { return loads() == before + 1; }));
}

// The events are delivered in a plain loop that never returns to the event loop, so the reload
// must be put off until the turn ends. Reloading inside the listener would give 20 loads instead
// of one.
TEST_F(BoardHolderTest, AWriteOfManyCommentsOnTheKeysProjectReloadsOnce) {
  reloadDelay = 10s;
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Седьмая"), {.number = 7});
  auto holder = open(QStringLiteral("ABC"));
  ASSERT_TRUE(waitUntil([&] { return loads() >= 1; }));
  QTest::qWait(30);
  const int before = loads();
  // The events of one write come in one turn.
  for (int i = 0; i < 20; ++i)
    events(NotificationMessageData{.type = QStringLiteral("new_comment"),
                                   .project_key = QStringLiteral("ABC"),
                                   .task_id = QStringLiteral("T7")});
  ASSERT_TRUE(waitUntil([&] { return loads() > before; }));
  // Gives a second reload time to start before the count is taken as final.
  QTest::qWait(30);
  EXPECT_EQ(loads(), before + 1);
}

// The holder remembers which project it shows, not just the key it was opened with. After the key
// changes from ABC to NEW, the task number is kept, so ABC-7 becomes NEW-7, and both loads and
// event matching use the new key.
TEST_F(BoardHolderTest, AfterAKeyChangeTheBoardFollowsItsProjectUnderTheNewKey) {
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Седьмая"), {.number = 7});
  auto holder = open(QStringLiteral("ABC-7"));
  ASSERT_EQ(holder->shown(), QStringLiteral("board"));
  // As the board's own project editor saves it.
  runTask(localMode.api()->editProject(
      kAbcId, ProjectData{.data = ProjectViewData{QStringLiteral("NEW"), QStringLiteral("Бета")}}));
  // The edit went straight to local mode's API and no event was sent, so the board learns of it
  // from the replica change, after the short quiet time.
  ASSERT_TRUE(waitUntil([&] { return holder->title() == QStringLiteral("Бета"); }));
  EXPECT_EQ(holder->key(), QStringLiteral("NEW-7"));
  EXPECT_EQ(holder->boardProjectKey(), QStringLiteral("NEW"));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  ASSERT_NE(runTask(holder->fetchTasks()), nullptr) << "reloads go on under the new key";
  EXPECT_EQ(api.calls.last(), QStringLiteral("getBoardByKey NEW-7"));

  // The project's events come under the new key now.
  const int before = loads();
  events(NotificationMessageData{.type = QStringLiteral("edit_task"), .project_key = QStringLiteral("ABC")});
  QTest::qWait(30);
  EXPECT_EQ(loads(), before);
  events(NotificationMessageData{.type = QStringLiteral("edit_task"), .project_key = QStringLiteral("NEW")});
  EXPECT_TRUE(waitUntil([&] { return loads() == before + 1; }));
}

// A key with a task number opens that task's view as soon as the board is there. Opening an unread
// task also writes a read mark, and the reload this causes must not lead to another one.
TEST_F(BoardHolderTest, ATaskRouteOpensItsUnreadTaskWithTheCommentAndMarksItReadOnce) {
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Седьмая"), {.number = 7});
  seed().comment(QStringLiteral("C"), QStringLiteral("T7"), QStringLiteral("Смотри"));
  auto holder = std::make_unique<BoardHolder>(parts());
  holder->setKey(QStringLiteral("ABC-7"));
  holder->setCommentId(QStringLiteral("C"));
  holder->start();
  ASSERT_TRUE(waitUntil([&] { return !dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).empty(); }));
  const QVariantMap properties =
      dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().request.properties;
  EXPECT_EQ(properties.value(QStringLiteral("taskKey")).toString(), QStringLiteral("ABC-7"));
  EXPECT_EQ(properties.value(QStringLiteral("commentId")).toString(), QStringLiteral("C"));
  // The dialog gets the holder itself, through which it reports back what the user does.
  EXPECT_EQ(properties.value(QStringLiteral("holder")).value<QObject *>(), holder.get());
  // The reload that follows brings the card read, and nothing marks it again.
  ASSERT_TRUE(waitUntil([&] {
    const TaskCard card = holder->state().board->getTask(QStringLiteral("T7"));
    return !CardFace::of(card, Clock::system()).neverOpened;
  }));
  // The quiet time plus 40 ms, 100 ms here, so a further reload and any second mark it caused
  // would be in the log by now.
  QTest::qWait(reloadDelay.count() + 40);
  EXPECT_EQ(ownOps().count(QStringLiteral("mark_task_read")), 1);
}

// Three outcomes are told apart: a task on the board opens in the view, a task of the same project
// that isn't on it is navigated to, and another project's link replaces the current page.
TEST_F(BoardHolderTest, LinksInTheTaskViewOpenInPlaceOrNavigate) {
  task(QStringLiteral("T3"), kAbcId, QStringLiteral("Третья"), {.number = 3});
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("Седьмая"), {.number = 7});
  // Closed, so it belongs to the project but isn't on the ordinary board.
  task(QStringLiteral("T99"), kAbcId, QStringLiteral("В архиве"),
       {.status = QStringLiteral("closed"), .number = 99});
  auto holder = open(QStringLiteral("ABC"));
  // Asks for the open views afresh each time, since following a link changes which dialog is open
  // and with what properties.
  auto view = [&] { return dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")); };

  holder->openCard(QStringLiteral("T7"));
  ASSERT_TRUE(waitUntil([&] { return view().size() == 1; }));
  holder->taskViewLink(QStringLiteral("/ABC-3?comment_id=K"));
  // The count comes first in the condition because front() needs a non-empty list. The size stays
  // at one, so the linked task takes the view's place and doesn't stack on it.
  ASSERT_TRUE(waitUntil([&] {
    return view().size() == 1 &&
           view().front().request.properties.value(QStringLiteral("taskKey")) == QStringLiteral("ABC-3");
  }));
  EXPECT_EQ(view().front().request.properties.value(QStringLiteral("commentId")).toString(),
            QStringLiteral("K"));
  EXPECT_TRUE(navigations.isEmpty());

  holder->taskViewLink(QStringLiteral("/ABC-99"));
  EXPECT_TRUE(view().empty()) << "the view closes before the navigation";
  holder->openCard(QStringLiteral("T7"));
  ASSERT_TRUE(waitUntil([&] { return view().size() == 1; }));
  holder->taskViewLink(QStringLiteral("/XYZ-1"));
  EXPECT_EQ(navigations, (QStringList{QStringLiteral("/ABC-99"), QStringLiteral("/XYZ-1 replace")}));

  // The personal board holds no key: every link it does not hold replaces it.
  task(QStringLiteral("T8"), kAbcId, QStringLiteral("Моя"), {.performer = kSeedOwnerId, .number = 8});
  auto personal = open(QString());
  personal->openCard(QStringLiteral("T8"));
  ASSERT_TRUE(waitUntil([&] { return view().size() == 1; }));
  // ABC-3 has no performer and so isn't among the owner's tasks, although it does exist in the
  // replica.
  personal->taskViewLink(QStringLiteral("/ABC-3"));
  EXPECT_EQ(navigations.last(), QStringLiteral("/ABC-3 replace"));
}

// Each drop is checked twice: on the board straight after the call, then in the replica once the
// save is through. The last part makes the save fail and expects the earlier status and performer
// back.
TEST_F(BoardHolderTest, DropsChangeStatusAndPerformerOptimisticallyAndRollBackOnFailure) {
  task(QStringLiteral("T1"), kAbcId, QStringLiteral("Первая"), {.performer = kSeedAnnId, .number = 1});
  task(QStringLiteral("X1"), kXyzId, QStringLiteral("Чужая"), {.number = 1});
  auto holder = open(QStringLiteral("ABC"));
  // Looks the card up anew at each use, because a drop, a rollback or a reload can change what the
  // holder shows.
  auto card = [&] { return holder->state().board->getTask(QStringLiteral("T1")); };
  auto settle = [&] { QTest::qWait(20); };

  // Status and performer both match what the card has, so nothing may be sent, not even a change
  // that would have no effect.
  holder->dropOnCell(QStringLiteral("T1"), QStringLiteral("open"), kSeedAnnId);
  settle();
  EXPECT_TRUE(api.calls.filter(QStringLiteral("updateStatus")).isEmpty()) << "dropped where it is";

  struct Case {
    std::function<void()> drop;
    QString status;
    std::optional<QString> performer;
  };
  // The cases build on each other. T1 starts as open with Ann, goes to the owner in progress, then
  // to the backlog with an empty id meaning no performer, then to solved with Ann. Archiving names
  // no performer and keeps the one it finds, so the last row expects Ann from the drop before it;
  // changing the order changes the expectations.
  const Case cases[] = {
      {[&] { holder->dropOnCell(QStringLiteral("T1"), QStringLiteral("in_progress"), kSeedOwnerId); },
       QStringLiteral("in_progress"), kSeedOwnerId},
      {[&] { holder->dropOnCell(QStringLiteral("T1"), QStringLiteral("backlog"), QString()); },
       QStringLiteral("backlog"), std::nullopt},
      {[&] { holder->dropOnCell(QStringLiteral("T1"), QStringLiteral("solved"), kSeedAnnId); },
       QStringLiteral("solved"), kSeedAnnId},
      {[&] { holder->dropOnArchive(QStringLiteral("T1")); }, QStringLiteral("closed"), kSeedAnnId},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status.toStdString());
    c.drop();
    EXPECT_EQ(card()->status, c.status) << "at once";
    EXPECT_EQ(card()->performer_id, c.performer);
    // Also lets this save finish before the next drop starts from its result.
    ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("T1"))->status == c.status; }));
    EXPECT_EQ(stored(QStringLiteral("T1"))->performerId, c.performer);
  }
  EXPECT_FALSE(holder->acceptsDrop(QStringLiteral("X1"), kAbcId)) << "another project's card is refused";
  EXPECT_TRUE(holder->acceptsDrop(QStringLiteral("T1"), kAbcId));

  api.failing.insert(QStringLiteral("updateStatus"));
  QStringList seen;
  // The failure may undo the change quickly, so the status is recorded at each emission: the first
  // has to be the new one, "open".
  QObject::connect(holder.get(), &BoardHolder::stateChanged, [&] { seen << card()->status; });
  holder->dropOnCell(QStringLiteral("T1"), QStringLiteral("open"), kSeedAnnId);
  ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
  EXPECT_EQ(seen.first(), QStringLiteral("open")) << "at once";
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("alert Не удалось изменить статус | Первая"));
  EXPECT_EQ(card()->status, QStringLiteral("closed")) << "the card goes back";
  EXPECT_EQ(card()->performer_id, kSeedAnnId);
}

// An open view keeps working after its card has gone. The holder can't change a card that isn't
// there, so it sends the request from what the view knows and reloads after the failure.
TEST_F(BoardHolderTest, TheTaskViewOfACardThatLeftTheBoardStillAsksTheServiceAndAlertsItsFailure) {
  task(QStringLiteral("T8"), kAbcId, QStringLiteral("Моя"), {.performer = kSeedOwnerId, .number = 8});
  auto personal = open(QString());
  personal->openCard(QStringLiteral("T8"));
  ASSERT_TRUE(waitUntil([&] { return dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).size() == 1; }));
  // Given to nobody on another device: the card leaves the personal board in a reload.
  task(QStringLiteral("T8"), kAbcId, QStringLiteral("Моя"), {.number = 8});
  // Seeding T8 again without a performer cleared that field, and the personal board drops the task
  // at its next reload.
  ASSERT_TRUE(waitUntil([&] { return !personal->state().board->getTask(QStringLiteral("T8")); }));

  api.failing.insert(QStringLiteral("updateStatus"));
  const auto boardLoads = [&] { return api.calls.filter(QStringLiteral("getPersonalBoard")).size(); };
  const qsizetype before = boardLoads();
  personal->taskViewArchive();
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("alert Не удалось изменить статус | Моя")});
  // The performer sent is the one from when the view was opened, though the stored row no longer
  // has any.
  EXPECT_EQ(api.calls.filter(QStringLiteral("updateStatus")),
            QStringList{QStringLiteral("updateStatus T8 closed ") + kSeedOwnerId});
  EXPECT_TRUE(waitUntil([&] { return boardLoads() > before; })) << "the board reloads";
  // The scripted failure is thrown before the call reaches the replica, so the row is unchanged.
  EXPECT_EQ(stored(QStringLiteral("T8"))->status, QStringLiteral("open"));
}

// Follows one task through a save that fails twice and a save that succeeds. The card is shown
// before either is answered, taken away after the second failure, and replaced by the stored one
// after the success.
TEST_F(BoardHolderTest, ANewTaskShowsAtOnceAndTwoFailuresReopenTheEditorWithTheTypedData) {
  auto holder = open(QStringLiteral("ABC"));
  holder->addTask();
  ASSERT_EQ(dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).size(), 1u);
  // The id is kept to ask about this editor later, because the one reopened after the failure is
  // another dialog.
  const int editor = dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).front().id;
  api.failing.insert(QStringLiteral("newTask"));
  holder->editorSave({{QStringLiteral("title"), QStringLiteral("Новая")},
                      {QStringLiteral("description"), QStringLiteral("Текст")},
                      {QStringLiteral("performerId"), kSeedAnnId}});
  EXPECT_TRUE(dialogs.find(editor)->closedByHolder) << "the editor closes first";
  // A single alert for two failed attempts: the first failure is only written to the console.
  ASSERT_TRUE(waitUntil([&] { return feedback.shown.size() == 1; }));

  const QStringList creations = api.calls.filter(QStringLiteral("newTask"));
  ASSERT_EQ(creations.size(), 2);
  // The fixture numbers its keys, so asking for one per attempt would give "Key1abcdef" and
  // "Key2abcdef". Equal lines mean that the key was made once, which lets the service recognise a
  // repeated request.
  EXPECT_EQ(creations[0], creations[1]) << "both attempts carry one idempotency key";
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^newTask [A-Za-z0-9]{10}$")).match(creations[0]).hasMatch());
  EXPECT_EQ(console,
            (QStringList{QStringLiteral("edit task error: Внутренняя ошибка сервера: newTask failed"),
                         QStringLiteral("edit task error: Внутренняя ошибка сервера: newTask failed")}));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("alert Не удалось сохранить | Новая"));
  const auto reopened = dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml"));
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened.front().request.properties.value(QStringLiteral("taskTitle")).toString(),
            QStringLiteral("Новая"));
  EXPECT_EQ(reopened.front().request.properties.value(QStringLiteral("performerId")).toString(), kSeedAnnId);
  EXPECT_TRUE(holder->state().board->getFilterTasks(QStringLiteral("open")).isEmpty())
      << "the new card is dropped";

  // Saved: the card shows at once in "open", neither tappable nor draggable, until the reload.
  api.failing.clear();
  // Keeps only the first state after the save, the one with the unsaved card. Being optional, it
  // tells "nothing was emitted yet" from "an empty column was shown".
  std::optional<QList<TaskCard>> shownFirst;
  QObject::connect(holder.get(), &BoardHolder::stateChanged, [&] {
    if (!shownFirst)
      shownFirst = holder->state().board->getFilterTasks(QStringLiteral("open"));
  });
  holder->editorSave({{QStringLiteral("title"), QStringLiteral("Новая")}});
  ASSERT_TRUE(shownFirst.has_value()) << "at once";
  ASSERT_EQ(shownFirst->size(), 1);
  EXPECT_FALSE(CardFace::of(shownFirst->first(), Clock::system()).stored);
  EXPECT_FALSE(acceptsDrop(shownFirst->first(), kAbcId));
  // Still one card, so the stored task takes the place of the provisional one and isn't added next
  // to it.
  ASSERT_TRUE(waitUntil([&] {
    const QList<TaskCard> now = holder->state().board->getFilterTasks(QStringLiteral("open"));
    return now.size() == 1 && CardFace::of(now.first(), Clock::system()).stored;
  }));
  // The list covers the whole test, so the save that failed twice never reached the binding of
  // attachments.
  EXPECT_EQ(bound.size(), 1);
}

// Backlog, idea, closed and declined all count as aside here. Giving such a task its first
// performer moves it to open, while B2, which already had one, takes the edit and stays in the
// backlog.
TEST_F(BoardHolderTest, APerformerGivenToAnUnassignedTaskAsideOpensIt) {
  task(QStringLiteral("B1"), kAbcId, QStringLiteral("Бэклог"),
       {.status = QStringLiteral("backlog"), .number = 1});
  task(QStringLiteral("B2"), kAbcId, QStringLiteral("Чья-то"),
       {.status = QStringLiteral("backlog"), .performer = kSeedOwnerId, .number = 2});
  task(QStringLiteral("I1"), kAbcId, QStringLiteral("Идея"), {.status = QStringLiteral("idea"), .number = 3});
  task(QStringLiteral("C1"), kAbcId, QStringLiteral("Закрыта"),
       {.status = QStringLiteral("closed"), .number = 4});
  task(QStringLiteral("D1"), kAbcId, QStringLiteral("Отклонена"),
       {.status = QStringLiteral("declined"), .number = 5});
  auto holder = open(QStringLiteral("ABC"));
  // Closed and declined tasks are on the archive board, so those two are saved through a holder of
  // their own.
  auto archive = open(QStringLiteral("ABC"), true);
  const TaskData edit(QStringLiteral("Правка"), QString(), kSeedAnnId);
  // Each save runs to its end before the next begins, which makes the order of the logged calls
  // predictable.
  for (const QString &id : {QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("I1")})
    runTask(holder->onSave(kAbcId, id, edit, {}));
  for (const QString &id : {QStringLiteral("C1"), QStringLiteral("D1")})
    runTask(archive->onSave(kAbcId, id, edit, {}));
  QStringList opened;
  for (const QString &id :
       {QStringLiteral("B1"), QStringLiteral("I1"), QStringLiteral("C1"), QStringLiteral("D1")})
    opened << QStringLiteral("updateStatus %1 open %2").arg(id, kSeedAnnId);
  EXPECT_EQ(api.calls.filter(QStringLiteral("updateStatus")), opened) << "never for the task that had one";
  EXPECT_EQ(stored(QStringLiteral("B1"))->status, QStringLiteral("open"));
  EXPECT_EQ(stored(QStringLiteral("D1"))->status, QStringLiteral("open"));
  EXPECT_EQ(stored(QStringLiteral("B2"))->status, QStringLiteral("backlog"));
  // Every edit passes through the attachment step, B2's too, whether or not the status changes.
  EXPECT_EQ(unlisted, (QStringList{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("I1"),
                                   QStringLiteral("C1"), QStringLiteral("D1")}));
}

// An untouched editor closes at once. A changed one stays open behind the question and closes only
// when the answer is yes.
TEST_F(BoardHolderTest, TheEditorAsksBeforeClosingOnlyOnceChanged) {
  auto holder = open(QStringLiteral("ABC"));
  holder->addTask();
  const int first = dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).front().id;
  holder->editorCloseRequested();
  EXPECT_TRUE(dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).empty());
  EXPECT_TRUE(feedback.shown.isEmpty());
  EXPECT_TRUE(dialogs.find(first)->closedByHolder);

  holder->addTask();
  holder->markEditorDirty();
  EXPECT_TRUE(holder->editorDirty());
  holder->editorCloseRequested();
  EXPECT_EQ(dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).size(), 1u);
  EXPECT_EQ(feedback.shown,
            QStringList{QStringLiteral("confirm Есть несохраненные изменения | Вы уверены?")});
  feedback.answerYes();
  EXPECT_TRUE(dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).empty());
}

// The solved column empties before the service has answered. If the call fails, the task has to be
// visible again, and the same action then succeeds once the failure is lifted.
TEST_F(BoardHolderTest, ArchivingAllSolvedHidesThemAtOnceAndAFailureReloads) {
  task(QStringLiteral("S1"), kAbcId, QStringLiteral("Решена"),
       {.status = QStringLiteral("solved"), .number = 1});
  auto holder = open(QStringLiteral("ABC"));
  api.failing.insert(QStringLiteral("moveSolvedToClosed"));
  holder->askArchiveAll();
  ASSERT_EQ(feedback.shown,
            QStringList{QStringLiteral("confirm Архивировать все решенные задачи | Вы уверены?")});
  // Remembers the column's size at the first change after the answer, before the failure can
  // refill it.
  std::optional<qsizetype> solvedFirst;
  const auto recording = QObject::connect(holder.get(), &BoardHolder::stateChanged, [&] {
    if (!solvedFirst)
      solvedFirst = holder->state().board->getFilterTasks(QStringLiteral("solved")).size();
  });
  feedback.answerYes();
  ASSERT_TRUE(waitUntil([&] { return solvedFirst.has_value(); }));
  EXPECT_EQ(*solvedFirst, 0) << "at once";
  QObject::disconnect(recording);
  ASSERT_TRUE(waitUntil([&] { return feedback.shown.size() == 3; }));
  EXPECT_TRUE(feedback.shown.last().startsWith(QStringLiteral("alert ") + kFailed));
  // Read directly after the alert with no further wait, so the board must already be restored when
  // the alert is shown.
  EXPECT_EQ(holder->state().board->getFilterTasks(QStringLiteral("solved")).size(), 1)
      << "the failure reloads what is stored";

  // The question is Russian in both languages.
  api.failing.clear();
  // Switches the language for the rest of this test only. The title stays as it is while the "are
  // you sure" part changes.
  Language english(false);
  holder->askArchiveAll();
  EXPECT_EQ(feedback.shown.last(),
            QStringLiteral("confirm Архивировать все решенные задачи | Are you sure?"));
  feedback.answerYes();
  ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("S1"))->status == QStringLiteral("closed"); }));
}

// Three tasks share the searched word: one on the board, one archived and one in another project.
// The first two are found, and they part ways when opened.
TEST_F(BoardHolderTest, SearchFindsTheBoardsProjectAndOpensAHitInPlaceOrByItsLink) {
  task(QStringLiteral("T3"), kAbcId, QStringLiteral("Собрать отзывы"), {.number = 3});
  task(QStringLiteral("T9"), kAbcId, QStringLiteral("Старые отзывы"),
       {.status = QStringLiteral("closed"), .number = 9});
  task(QStringLiteral("X1"), kXyzId, QStringLiteral("Чужие отзывы"), {.number = 1});
  seed().comment(QStringLiteral("C9"), QStringLiteral("T9"), QStringLiteral("Про отзывы"));
  auto holder = open(QStringLiteral("ABC"));
  // Archived T9 matches by its title and by its comment, so its key may come more than once.
  // Sorting and removing duplicates leaves the set of tasks found, whatever the order of the hits.
  const auto keys = [](const QVariantList &hits) {
    QStringList found;
    for (const QVariant &hit : hits)
      found << hit.value<SearchHitItem>().taskKey;
    found.sort();
    found.removeDuplicates();
    return found;
  };
  EXPECT_TRUE(holder->search(QStringLiteral("   ")).isEmpty());
  // The blanks around the word are ignored, and a query of nothing but blanks, as above, finds
  // nothing instead of everything.
  EXPECT_EQ(keys(holder->search(QStringLiteral(" отзывы "))),
            (QStringList{QStringLiteral("ABC-3"), QStringLiteral("ABC-9")}))
      << "the board's project only";

  // On the board: its view opens in place with the comment, and the panel closes.
  holder->toggleSearch();
  // The first argument decides whether the task is on this board; the comment to show is taken
  // from the link.
  holder->openHit(QStringLiteral("ABC-3"), QStringLiteral("/ABC-3?comment_id=K"));
  EXPECT_FALSE(holder->searchOpen());
  ASSERT_TRUE(waitUntil([&] { return dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).size() == 1; }));
  const DialogRequest request = dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().request;
  EXPECT_EQ(request.properties.value(QStringLiteral("taskKey")).toString(), QStringLiteral("ABC-3"));
  EXPECT_EQ(request.properties.value(QStringLiteral("commentId")).toString(), QStringLiteral("K"));
  // Closes the view by hand so that the second hit starts with no dialog open.
  dialogs.dismiss(dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().id);

  // Archived: the app goes to its link, above the board.
  holder->toggleSearch();
  holder->openHit(QStringLiteral("ABC-9"), QStringLiteral("/ABC-9?comment_id=C9"));
  EXPECT_FALSE(holder->searchOpen());
  // The link goes out whole, with its comment, and without the "replace" mark, so the board stays
  // underneath.
  EXPECT_EQ(navigations, QStringList{QStringLiteral("/ABC-9?comment_id=C9")});

  // Without a replica nothing is found.
  QTemporaryDir elsewhere;
  MemoryPreferences none;
  // Never opened, so it has no replica to search, and the search has to give an empty list rather
  // than fail.
  LocalMode closed(none, elsewhere.path());
  BoardHolder unopened(parts(&closed));
  EXPECT_TRUE(unopened.search(QStringLiteral("отзывы")).isEmpty());
}

// The prompt depends on the key alone, so neither holder is started. The key appears as given,
// task number included, and switching to English changes nothing.
TEST_F(BoardHolderTest, TheChooserAsksInRussianWithOrWithoutTheKey) {
  BoardHolder keyless(parts());
  EXPECT_EQ(keyless.chooserPrompt(), QStringLiteral("Несколько проектов — выберите, куда открыть:"));
  Language english(false);
  BoardHolder keyed(parts());
  keyed.setKey(QStringLiteral("ABC-7"));
  EXPECT_EQ(keyed.chooserPrompt(),
            QStringLiteral("Ключ «ABC-7» у нескольких проектов — выберите, куда открыть:"));
}

} // namespace
} // namespace ostrel
