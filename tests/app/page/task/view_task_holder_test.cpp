/*
 * Tests how the task view's holder changes its state and keeps it in step with the store, the host
 * and incoming events. Likes and checkbox ticks show at once, then are saved, and are undone if
 * the save fails. Comment events trigger a fresh read of the counts, and opening or closing the
 * thread settles the unread marks. The tests watch stateChanged for what was emitted, and the
 * operation log, api.calls and hostCalls for what was written or asked. What a holder should start
 * with has to be stored before view() is called.
 */
#include "app/page/task/task_dialog_fixture.h"

#include "shared/replica/ops.h"

#include <QSignalSpy>

namespace ostrel::test {
namespace {

class ViewTaskHolderTest : public TaskDialogFixture {
protected:
  void SetUp() override {
    TaskDialogFixture::SetUp();
    task(QStringLiteral("T7"), kAbcId, QStringLiteral("Седьмая"), {.number = 7});
  }
  // A description of two checkboxes on the stored task, as another device wrote it.
  void describe(const QString &id, const QString &title, const QString &description) {
    // Starts from the stored row so that number, status and the other fields survive the upsert.
    // The task has to exist already, as the result of stored() is dereferenced unchecked.
    TaskRow row = *stored(id);
    row.title = title;
    row.description = description;
    seed().apply(row, OpType::upsertTask);
  }
};

TEST_F(ViewTaskHolderTest, LikeThenUnlikeReturnsTheCountAndLogsBothLikes) {
  auto holder = view(taskView(QStringLiteral("T7")));
  const int start = holder->state().totalLikes;
  runTask(holder->changeLikeStatus());
  EXPECT_TRUE(holder->state().viewerLiked);
  EXPECT_EQ(holder->state().totalLikes, start + 1);
  runTask(holder->changeLikeStatus());
  EXPECT_FALSE(holder->state().viewerLiked);
  EXPECT_EQ(holder->state().totalLikes, start);
  // The unlike is logged as a setLike operation too, so a pair of clicks leaves two entries even
  // though the count is back where it began.
  EXPECT_EQ(opCount(OpType::setLike), 2);
  EXPECT_EQ(hostCalls, (QStringList{QStringLiteral("changed"), QStringLiteral("changed")}));
  // The unread marks are left alone.
  EXPECT_EQ(holder->state().unreadComments, 0);
  EXPECT_FALSE(holder->state().unreadMention);
}

TEST_F(ViewTaskHolderTest, AFailedLikeIsUndoneShownAndRaised) {
  auto holder = view(taskView(QStringLiteral("T7")));
  api.failing << QStringLiteral("setTaskLike");
  // Attached before the call, since the first emission comes before the save has failed: one
  // signal for the like, one for its undoing.
  QSignalSpy changes(holder.get(), &ViewTaskHolder::stateChanged);
  // The error is raised to the caller as well as shown as a notice, and the host isn't told of a
  // change as nothing was saved.
  EXPECT_THROW(runTask(holder->changeLikeStatus()), InternalServerError);
  EXPECT_EQ(changes.size(), 2) << "liked at once, then undone";
  EXPECT_FALSE(holder->state().viewerLiked);
  EXPECT_EQ(holder->state().totalLikes, 0);
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("notice Не удалось!")});
  EXPECT_EQ(opCount(OpType::setLike), 0);
  EXPECT_TRUE(hostCalls.isEmpty());
}

TEST_F(ViewTaskHolderTest, ACheckboxBeyondTheDescriptionFailsWithoutACall) {
  describe(QStringLiteral("T7"), QStringLiteral("Седьмая"), QStringLiteral("- [ ] a"));
  auto holder = view(taskView(QStringLiteral("T7")));
  const int before = int(ownOps().size());
  // Checkboxes count from 0, so with a single box 1 is already out of range. tick() hands back no
  // result, so the notice is what tells that it has ended.
  holder->tick(1);
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("notice Не удалось!")});
  // Neither a new operation nor an editTask call: the index is refused before a save is tried.
  EXPECT_EQ(int(ownOps().size()), before);
  EXPECT_FALSE(api.calls.join(u' ').contains(QStringLiteral("editTask")));
}

TEST_F(ViewTaskHolderTest, ATickSavesTheTaskAsStoredNowWithTheToggledDescription) {
  describe(QStringLiteral("T7"), QStringLiteral("Седьмая"), QStringLiteral("- [ ] a\n- [ ] b"));
  auto holder = view(taskView(QStringLiteral("T7")));
  // Another device renames the task and sets a performer while the dialog is open.
  TaskRow renamed = *stored(QStringLiteral("T7"));
  // The holder still has the old title and no performer from the time it was opened. If the tick
  // saved that copy, both changes made here would be lost.
  renamed.title = QStringLiteral("Новое имя");
  renamed.performerId = kSeedAnnId;
  seed().apply(renamed, OpType::upsertTask);

  // Index 1 is the second box, so "b" becomes ticked and "a" stays as it was. True means the save
  // went through.
  EXPECT_TRUE(runTask(holder->toggleCheckbox(1)));
  const TaskRow saved = *stored(QStringLiteral("T7"));
  EXPECT_EQ(saved.description, QStringLiteral("- [ ] a\n- [x] b"));
  EXPECT_EQ(saved.title, QStringLiteral("Новое имя"));
  EXPECT_EQ(saved.performerId, std::optional(kSeedAnnId));
  EXPECT_EQ(holder->state().description, QStringLiteral("- [ ] a\n- [x] b"));
  EXPECT_EQ(hostCalls, QStringList{QStringLiteral("changed")});
}

TEST_F(ViewTaskHolderTest, WithoutAReplicaATickKeepsTheBoardsCurrentCard) {
  describe(QStringLiteral("T7"), QStringLiteral("Седьмая"), QStringLiteral("- [ ] a"));
  auto opened = taskView(QStringLiteral("T7"));
  auto current = std::make_shared<TaskView>(*opened);
  // The board's card now differs from the opened one in its title alone, so the title below shows
  // which of the two was used.
  current->title = QStringLiteral("С доски");
  currentCard = current;
  // False makes a holder without the replica, leaving currentCard as the source of the task's
  // present data.
  auto holder = view(opened, false);
  EXPECT_EQ(holder->currentTaskData().title, QStringLiteral("С доски"));
  EXPECT_EQ(holder->currentTaskData().description, QStringLiteral("- [ ] a"));
}

TEST_F(ViewTaskHolderTest, AFailedSaveRestoresTheDescription) {
  describe(QStringLiteral("T7"), QStringLiteral("Седьмая"), QStringLiteral("- [ ] a"));
  auto holder = view(taskView(QStringLiteral("T7")));
  api.failing << QStringLiteral("editTask");
  QSignalSpy changes(holder.get(), &ViewTaskHolder::stateChanged);
  // Unlike a failed like, a failed save is reported by the return value and raises nothing.
  EXPECT_FALSE(runTask(holder->toggleCheckbox(0)));
  EXPECT_EQ(changes.size(), 2) << "ticked at once, then restored";
  EXPECT_EQ(holder->state().description, QStringLiteral("- [ ] a"));
  holder->tick(0);
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  // Exactly one notice after two failures: toggleCheckbox() showed none, and this one comes from
  // tick().
  EXPECT_EQ(feedback.shown, QStringList{QStringLiteral("notice Не удалось!")});
}

TEST_F(ViewTaskHolderTest, ANewCommentOfThisTaskRefreshesTheCountThenTheUnreadMarks) {
  task(QStringLiteral("T8"), kAbcId, QStringLiteral("Восьмая"), {.number = 8});
  auto holder = view(taskView(QStringLiteral("T7")));
  EXPECT_EQ(viewEventTypes, (QStringList{QStringLiteral("new_comment"), QStringLiteral("edit_comment")}));
  QList<ViewTaskState> states;
  // Copies the whole state at each emission, because the order of the updates matters below and
  // the holder itself would show just the last one.
  QObject::connect(holder.get(), &ViewTaskHolder::stateChanged, holder.get(),
                   [&] { states << holder->state(); });

  freshComment(QStringLiteral("C8"), QStringLiteral("T8"), QStringLiteral("Не сюда"));
  viewEvents(NotificationMessageData{.type = QStringLiteral("new_comment"), .task_id = QStringLiteral("T8")});
  // Gives a deferred read the chance to run; without this turn the two checks below would pass
  // even if the other task's event had started one.
  QCoreApplication::processEvents();
  EXPECT_TRUE(states.isEmpty());
  EXPECT_FALSE(api.calls.join(u' ').contains(QStringLiteral("getTaskComments")));

  freshComment(QStringLiteral("C7"), QStringLiteral("T7"), QStringLiteral("Сюда @Владелец"));
  viewEvents(NotificationMessageData{.type = QStringLiteral("new_comment"), .task_id = QStringLiteral("T7")});
  // One event leads to two emissions: first the total becomes 1 with unread still 0, then unread
  // becomes 1 along with the mention.
  ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }));
  EXPECT_EQ(states[0].totalComments, 1);
  EXPECT_EQ(states[0].unreadComments, 0) << "the count comes first";
  EXPECT_EQ(states[1].unreadComments, 1);
  EXPECT_TRUE(states[1].unreadMention);
  // The same figures again emit nothing.
  viewEvents(
      NotificationMessageData{.type = QStringLiteral("edit_comment"), .task_id = QStringLiteral("T7")});
  // An emission that must not happen can't be waited for, so the test waits for the second read of
  // the comments and then lets one more turn pass.
  ASSERT_TRUE(waitUntil([&] { return api.calls.count(QStringLiteral("getTaskComments T7")) == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(states.size(), 2);
}

TEST_F(ViewTaskHolderTest, AWriteOfManyCommentsOnTheTaskReadsItsCountsOnce) {
  auto holder = view(taskView(QStringLiteral("T7")));
  for (int i = 0; i < 20; ++i)
    freshComment(QStringLiteral("C%1").arg(i), QStringLiteral("T7"), QStringLiteral("№%1").arg(i));
  // The events of one write come in one turn.
  for (int i = 0; i < 20; ++i)
    viewEvents(
        NotificationMessageData{.type = QStringLiteral("new_comment"), .task_id = QStringLiteral("T7")});
  // Control returns to the event loop here for the first time since the events were sent, so all
  // 20 are pending together and one read has to serve them.
  ASSERT_TRUE(waitUntil([&] { return holder->state().totalComments == 20; }));
  // A surplus second read would get its turn here, before the calls are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(api.calls.count(QStringLiteral("getTaskComments T7")), 1);
}

TEST_F(ViewTaskHolderTest, TheThreadMarksCommentsReadOnOpeningAndAgainOnlyForNewOnes) {
  // The board marks the task read before it opens the view; its comments come after.
  localMode.api()->markTaskRead(kAbcId, QStringLiteral("T7"));
  // Taken after the board's own mark, so the sums below count just the marks the thread writes.
  const int marks = opCount(OpType::markTaskRead);
  freshComment(QStringLiteral("C1"), QStringLiteral("T7"), QStringLiteral("Первый"));
  auto holder = view(taskView(QStringLiteral("T7")), true, QStringLiteral("C1"));
  EXPECT_EQ(holder->state().unreadComments, 1);
  // The comment id given to view() makes start() open the thread, and opening it marks the one
  // unread comment as read.
  holder->start();
  EXPECT_TRUE(holder->threadOpen()) << "a comment id opens the thread at the first build";
  EXPECT_EQ(opCount(OpType::markTaskRead), marks + 1);
  EXPECT_EQ(holder->state().unreadComments, 0);
  // Reads the log from its beginning; its newest entry must be the mark the thread has just
  // written.
  const std::vector<PendingOp> ops = localMode.replica()->opsSince(0);
  EXPECT_EQ(ops.back().op.entityId, QStringLiteral("T7#c"));

  holder->threadClosed();
  EXPECT_FALSE(holder->threadOpen());
  EXPECT_FALSE(holder->isClosed()) << "closing the thread keeps the dialog";
  EXPECT_EQ(opCount(OpType::markTaskRead), marks + 1) << "nothing came meanwhile";

  holder->openThread();
  freshComment(QStringLiteral("C2"), QStringLiteral("T7"), QStringLiteral("Второй"));
  // The second opening found nothing unread and wrote no mark. C2 came while the thread was open,
  // so closing it writes the one extra mark.
  holder->threadClosed();
  EXPECT_EQ(opCount(OpType::markTaskRead), marks + 2);
  EXPECT_EQ(holder->state().unreadComments, 0);
}

TEST_F(ViewTaskHolderTest, WithoutLocalModeTheUnreadMarksBecomeZeroAndNoMarkIsWritten) {
  localMode.api()->markTaskRead(kAbcId, QStringLiteral("T7"));
  const int marks = opCount(OpType::markTaskRead);
  freshComment(QStringLiteral("C1"), QStringLiteral("T7"), QStringLiteral("@Владелец"));
  auto holder = view(taskView(QStringLiteral("T7")), false);
  ASSERT_EQ(holder->state().unreadComments, 1);
  ASSERT_TRUE(holder->state().unreadMention);
  // The marks are cleared in the holder's state alone: the log's count stays at what it was before
  // the comment came.
  holder->openThread();
  EXPECT_EQ(holder->state().unreadComments, 0);
  EXPECT_FALSE(holder->state().unreadMention);
  EXPECT_EQ(opCount(OpType::markTaskRead), marks);
}

TEST_F(ViewTaskHolderTest, NothingIsEmittedAfterClose) {
  auto holder = view(taskView(QStringLiteral("T7")));
  QSignalSpy changes(holder.get(), &ViewTaskHolder::stateChanged);
  holder->close();
  // The total is 0 before this, so on an open holder 5 would be a change to emit. The holder still
  // exists after close(), and late calls like this one and the next must leave no trace.
  holder->changeTotalComments(5);
  holder->openThread();
  EXPECT_EQ(changes.size(), 0);
  EXPECT_FALSE(holder->threadOpen());
}

} // namespace
} // namespace ostrel::test
