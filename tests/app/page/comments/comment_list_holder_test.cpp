/*
 * Tests the holder behind a task's comment thread: its draft, sending, attachments, context card,
 * menu, checkboxes and mention candidates. Comments reach it from the local replica, which reports
 * changes per task, and its own writes go through an api that tests can hold, release or make fail
 * by method name. Holding a call freezes the moment between a send and its result, where pending
 * rows and drafts are checked. The thread lists comments newest first, so row 0 is the one added
 * last.
 */
#include "app/page/comments/comments_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <algorithm>

namespace ostrel::test {
namespace {

class CommentListHolderTest : public CommentsFixture {};

TEST_F(CommentListHolderTest, TheDraftOutlivesAQuickCloseAndGoesWhenClearedOrSent) {
  auto typing = openThread();
  typing->onMessageEdit(QStringLiteral("наполовину"));
  // Closed well within the quiet time.
  typing.reset();
  // The timer had no time to fire, so the draft must be written as the holder goes away.
  EXPECT_EQ(storedDraft(), QStringLiteral("наполовину"));

  auto reopened = openThread();
  ASSERT_TRUE(waitUntil([&] { return reopened->text() == QStringLiteral("наполовину"); }));
  // The key tells the text field to take its text anew. It changes when the text is set from code
  // and stays while the user types.
  const int restoredKey = reopened->fieldKey();
  reopened->onMessageEdit(QString());
  reopened.reset();
  // An emptied field removes the stored draft; an empty string is not saved in its place.
  EXPECT_EQ(storedDraft(), std::nullopt);

  auto sending = openThread();
  EXPECT_NE(sending->fieldKey(), restoredKey);
  sending->onMessageEdit(QStringLiteral("отправлю"));
  runTask(sending->onSend(QStringLiteral("отправлю")));
  EXPECT_EQ(storedDraft(), std::nullopt);
  // Closing writes unsaved text, so this makes sure that the sent text isn't stored again on the
  // way out.
  sending.reset();
  EXPECT_EQ(storedDraft(), std::nullopt);
}

TEST_F(CommentListHolderTest, TheDraftIsSavedAfterTheQuietTime) {
  draftSaveDelay = std::chrono::milliseconds(20);
  auto thread = openThread();
  thread->onMessageEdit(QStringLiteral("сам сохранится"));
  // Right after the edit nothing is stored yet, so the draft found below was written by the timer
  // while the thread was still open.
  EXPECT_EQ(storedDraft(), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return storedDraft() == QStringLiteral("сам сохранится"); }));
}

TEST_F(CommentListHolderTest, ALateDraftDoesNotOverwriteTypedText) {
  preferences.setString(kCommentDraftPrefix + kThreadTaskId, QStringLiteral("старый"));
  // Keeps the stored draft from being delivered, so the user can type before it arrives.
  draftHeld = true;
  auto thread = openThread();
  const int key = thread->fieldKey();
  thread->onMessageEdit(QStringLiteral("новое"));
  draftHeld = false;
  // There is nothing to wait for when the right outcome is no change, so the late draft just gets
  // time to arrive.
  runTask(QCoro::sleepFor(std::chrono::milliseconds(30)));
  EXPECT_EQ(thread->text(), QStringLiteral("новое"));
  // An unchanged key means the field was not reset under the user's hands.
  EXPECT_EQ(thread->fieldKey(), key);
}

TEST_F(CommentListHolderTest, ASentCommentShowsAtOnceAsPendingAndIsCounted) {
  seed().comment(QStringLiteral("C-1"), kThreadTaskId, QStringLiteral("первый"));
  auto thread = openThread();
  QSignalSpy counts(thread.get(), &CommentListHolder::countChanged);
  // The comment call stays open until release(), so the pending state can be looked at as long as
  // needed.
  api.held << QStringLiteral("comment");
  thread->onMessageEdit(QStringLiteral("- [ ] пункт"));
  thread->send(QStringLiteral("- [ ] пункт"));

  ASSERT_EQ(thread->shownComments().size(), 2);
  const CommentRowsModel &rows = *thread->rows();
  EXPECT_TRUE(rows.data(rows.index(0), CommentRowsModel::pendingRole).toBool());
  // A pending comment has no id yet, so its row key is made with a prefix of its own.
  EXPECT_TRUE(rows.data(rows.index(0), CommentRowsModel::rowKeyRole)
                  .toString()
                  .startsWith(QStringLiteral("pending:")));
  // The text has a checkbox and is the viewer's own, but ticking edits a stored comment and this
  // one isn't stored. The menu lacks deletion for the same reason.
  EXPECT_FALSE(thread->checkable(0));
  ASSERT_EQ(thread->menu(0).size(), 1);
  EXPECT_EQ(thread->menu(0).first().toMap().value(QStringLiteral("label")), QStringLiteral("Скопировать"));
  EXPECT_EQ(thread->text(), QString());
  EXPECT_TRUE(thread->autofocus());
  ASSERT_EQ(counts.size(), 1);
  // One stored comment and one pending one: the count doesn't wait for the send to finish.
  EXPECT_EQ(counts.first().first().toInt(), 2);

  // A second send while the first is under way shows its own pending comment.
  thread->onMessageEdit(QStringLiteral("второй"));
  thread->send(QStringLiteral("второй"));
  EXPECT_EQ(listedTexts(*thread),
            (QStringList{QStringLiteral("второй"), QStringLiteral("- [ ] пункт"), QStringLiteral("первый")}));

  api.release();
  ASSERT_TRUE(waitUntil([&] {
    // An empty id marks a pending comment. Size and ids are checked together, so neither a pending
    // row left beside its stored copy nor one lost on the way passes.
    return thread->shownComments().size() == 3 &&
           std::ranges::none_of(thread->shownComments(), [](const CommentView &c) { return c.id.isEmpty(); });
  }));
  // The two sends may be stored in either order, so the one with the checkbox can be in row 0 or
  // 1.
  EXPECT_TRUE(thread->checkable(0) || thread->checkable(1));
  EXPECT_EQ(ownOps().count(QStringLiteral("upsert_comment")), 2);
  EXPECT_EQ(counts.last().first().toInt(), 3);
}

TEST_F(CommentListHolderTest, BlankTextIsSentOnlyWithAFile) {
  auto thread = openThread();
  thread->onMessageEdit(QStringLiteral("  \n "));
  EXPECT_FALSE(thread->canSend());
  thread->send(thread->text());
  // send() has to refuse blank text itself; canSend() only tells the screen.
  EXPECT_EQ(api.calls.count(QStringLiteral("comment ") + kThreadTaskId), 0);
  EXPECT_TRUE(thread->shownComments().isEmpty());

  runTask(thread->addAttachment(QStringLiteral("/tmp/отчёт.pdf")));
  runTask(thread->addAttachment(QStringLiteral("/tmp/лишний.txt")));
  ASSERT_EQ(thread->state().drafts.size(), 2);
  EXPECT_TRUE(thread->state().drafts.first().localDraft);
  // Removes the second file. One is left, which is enough to make the blank text sendable.
  thread->removeDraft(1);
  ASSERT_TRUE(thread->canSend());
  thread->send(thread->text());
  EXPECT_TRUE(thread->state().drafts.isEmpty());
  ASSERT_TRUE(waitUntil(
      [&] { return thread->shownComments().size() == 1 && !thread->shownComments().first().id.isEmpty(); }));
  // The text is sent as typed: blankness is judged on it, but it is not trimmed.
  EXPECT_EQ(thread->shownComments().first().message, QStringLiteral("  \n "));
  // Only one file is bound to the comment, so the removed one did not come along.
  EXPECT_EQ(boundFiles, QStringList{QStringLiteral("a-1 comment")});
}

TEST_F(CommentListHolderTest, AFailedSendGivesTheTextBackAndKeepsTheDraft) {
  auto thread = openThread();
  QSignalSpy counts(thread.get(), &CommentListHolder::countChanged);
  // Held as well as failing, so the state during the send can be checked before the error arrives.
  api.failing << QStringLiteral("comment");
  api.held << QStringLiteral("comment");
  runTask(thread->addAttachment(QStringLiteral("/tmp/схема.png")));
  thread->onMessageEdit(QStringLiteral("важное"));
  thread->send(QStringLiteral("важное"));
  EXPECT_TRUE(thread->state().drafts.isEmpty());
  // Taken after the send has emptied the field, to tell that later reset from the one that brings
  // the text back.
  const int sentKey = thread->fieldKey();
  // Stored while the comment is under way, whatever the timer does.
  EXPECT_EQ(storedDraft(), QStringLiteral("важное"));
  api.release();
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_TRUE(feedback.shown.first().startsWith(QStringLiteral("alert Не удалось!")));
  EXPECT_EQ(thread->text(), QStringLiteral("важное"));
  ASSERT_EQ(thread->state().drafts.size(), 1);
  // The attachment comes back along with the text, and it has not been bound to any comment.
  EXPECT_EQ(thread->state().drafts.first().name, QStringLiteral("схема.png"));
  EXPECT_TRUE(boundFiles.isEmpty());
  EXPECT_NE(thread->fieldKey(), sentKey);
  EXPECT_TRUE(thread->shownComments().isEmpty());
  // The pending comment had been counted, so its removal must be announced too.
  EXPECT_EQ(counts.last().first().toInt(), 0);
  thread.reset();
  EXPECT_EQ(storedDraft(), QStringLiteral("важное"));
}

TEST_F(CommentListHolderTest, ACloseDuringASendKeepsTheSentTextAsTheDraft) {
  auto thread = openThread();
  api.held << QStringLiteral("comment");
  thread->onMessageEdit(QStringLiteral("в пути"));
  thread->send(QStringLiteral("в пути"));
  thread->close();
  // Until the comment is stored its text would exist nowhere else, so the draft has to stay
  // through the close.
  EXPECT_EQ(storedDraft(), QStringLiteral("в пути"));
  api.release();
  // Once stored, the draft goes.
  EXPECT_TRUE(waitUntil([&] { return ownOps().contains(QStringLiteral("upsert_comment")); }));
  EXPECT_TRUE(waitUntil([&] { return !storedDraft().has_value(); }));
}

// A comment that starts with “📌 Контекст” is a card. Cards stay out of the list and only the
// newest one's body is shown, trimmed, but the count includes them: two cards and a comment list
// one row and count 3.
TEST_F(CommentListHolderTest, OnlyTheNewestContextCardShowsAndCardsAreCounted) {
  const struct {
    const char *name;
    QStringList comments;
    QStringList listed;
    int count;
  } cases[] = {
      {"two cards and a comment",
       {QStringLiteral("📌 Контекст\nстарый"), QStringLiteral("обычный"),
        QStringLiteral("📌 Контекст\n новый ")},
       {QStringLiteral("обычный")},
       3},
      {"cards only", {QStringLiteral("📌 Контекст\nстарый"), QStringLiteral("📌 Контекст\n новый ")}, {}, 2},
  };
  int number = 10;
  for (const auto &c : cases) {
    // A task of its own for each case, such as T-two-cards-and-a-comment, so comments of one case
    // don't show in the next.
    const QString taskId =
        QStringLiteral("T-") + QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
    seed().task(taskId, kAbcId, ++number, QStringLiteral("Карточки"));
    int n = 0;
    for (const QString &text : c.comments)
      seed().comment(taskId + QString::number(++n), taskId, text);
    auto holder = std::make_unique<CommentListHolder>(commentParts());
    // Spied on before start(), so the single count announced by the first load is caught.
    QSignalSpy counts(holder.get(), &CommentListHolder::countChanged);
    holder->start(taskId, kAbcId, viewer);
    ASSERT_TRUE(waitUntil([&] { return holder->loaded(); })) << c.name;
    EXPECT_TRUE(holder->hasContextCard()) << c.name;
    EXPECT_EQ(holder->contextCardBody(), QStringLiteral("новый")) << c.name;
    EXPECT_EQ(listedTexts(*holder), c.listed) << c.name;
    ASSERT_EQ(counts.size(), 1) << c.name;
    EXPECT_EQ(counts.first().first().toInt(), c.count) << c.name;
  }
}

TEST_F(CommentListHolderTest, FollowsTheCommentEventsOfItsTaskOnly) {
  auto thread = openThread();
  // Opening the thread loads it too, so only the loads after this point are compared.
  const int loads = loadsOf(kThreadTaskId);
  // Goes first, so by the time the second comment shows, this event has had its turn and would
  // have caused a load.
  seed().comment(QStringLiteral("C-elsewhere"), kOtherTaskId, QStringLiteral("не сюда"));
  seed().comment(QStringLiteral("C-here"), kThreadTaskId, QStringLiteral("сюда"));
  ASSERT_TRUE(waitUntil([&] { return listedTexts(*thread) == QStringList{QStringLiteral("сюда")}; }));
  EXPECT_EQ(loadsOf(kOtherTaskId), 0);
  EXPECT_EQ(loadsOf(kThreadTaskId), loads + 1);
}

TEST_F(CommentListHolderTest, AWriteOfManyCommentsReloadsTheThreadOnce) {
  auto thread = openThread();
  const int loads = loadsOf(kThreadTaskId);
  ProjectsSeed page = seed();
  std::vector<Op> ops;
  // Odd numbers go to the other task, even ones from 0 to 18 here, which makes the 10 rows awaited
  // below.
  for (int i = 0; i < 20; ++i)
    ops.push_back(page.commentOp(QStringLiteral("C-%1").arg(i), i % 2 ? kOtherTaskId : kThreadTaskId,
                                 QStringLiteral("№%1").arg(i)));
  // All 20 operations are applied in one call, and that is what must lead to a single reload
  // rather than ten.
  localMode.replica()->applyRemote(std::move(ops));
  ASSERT_TRUE(waitUntil([&] { return listedTexts(*thread).size() == 10; }));
  // Lets a second reload that was only queued run before the loads are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(loadsOf(kThreadTaskId), loads + 1);
}

TEST_F(CommentListHolderTest, TheMenuCopiesAnyCommentAndDeletesOnlyOnesOwn) {
  seed().comment(QStringLiteral("C-ann"), kThreadTaskId, QStringLiteral("[@Анна](x) от Анны"));
  seed().comment(QStringLiteral("C-own"), kThreadTaskId, QStringLiteral("моё"), kSeedOwnerId);
  auto thread = openThread();
  ASSERT_EQ(listedTexts(*thread), (QStringList{QStringLiteral("моё"), QStringLiteral("[@Анна](x) от Анны")}));

  EXPECT_EQ(thread->menu(1).size(), 1);
  // Row 1 is Anna's. Its menu has no deletion, and choosing it anyway must not even ask for
  // confirmation.
  thread->chooseMenu(1, QStringLiteral("delete"));
  EXPECT_FALSE(feedback.confirming());
  thread->chooseMenu(1, QStringLiteral("copy"));
  // The raw message is copied, with the mention's markup and not its displayed form.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("[@Анна](x) от Анны"));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("notice Скопировано в буфер"));

  const QVariantList own = thread->menu(0);
  ASSERT_EQ(own.size(), 2);
  EXPECT_EQ(own.last().toMap().value(QStringLiteral("label")), QStringLiteral("Удалить комментарий"));
  // Nothing is deleted yet: the choice only opens the question, and answerYes() lets the deletion
  // run.
  thread->chooseMenu(0, QStringLiteral("delete"));
  ASSERT_TRUE(feedback.confirming());
  EXPECT_TRUE(feedback.shown.last().startsWith(QStringLiteral("confirm Удалить комментарий")));
  feedback.answerYes();
  ASSERT_TRUE(waitUntil([&] { return listedTexts(*thread).size() == 1; }));
  EXPECT_TRUE(ownOps().contains(QStringLiteral("delete_comment")));
}

TEST_F(CommentListHolderTest, TickingACheckboxSavesTheCommentOrSaysItFailed) {
  seed().comment(QStringLiteral("C-own"), kThreadTaskId, QStringLiteral("- [ ] a\n- [ ] b"), kSeedOwnerId);
  seed().comment(QStringLiteral("C-ann"), kThreadTaskId, QStringLiteral("- [ ] чужой"));
  auto thread = openThread();
  ASSERT_TRUE(thread->checkable(1));
  EXPECT_FALSE(thread->checkable(0));
  // Arguments are the row and the checkbox within the comment. Row 0 is someone else's and the
  // call must be ignored; in row 1 index 1 ticks b and leaves a alone.
  thread->toggleCheckbox(0, 0);
  thread->toggleCheckbox(1, 1);
  ASSERT_TRUE(
      waitUntil([&] { return thread->shownComments().at(1).message == QStringLiteral("- [ ] a\n- [x] b"); }));
  // Checked after the viewer's own edit has come through, so an edit of the other comment would
  // have been called by now.
  EXPECT_EQ(api.calls.count(QStringLiteral("editComment C-ann")), 0);

  api.failing << QStringLiteral("editComment");
  thread->toggleCheckbox(1, 0);
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("notice Не удалось!"));
}

TEST_F(CommentListHolderTest, OffersOwnBotsThenHumansAndNoOtherOwnersBots) {
  seed().bot(QStringLiteral("B-own"), QStringLiteral(" Мой бот "));
  MemberRow foreign;
  foreign.id = QStringLiteral("B-foreign");
  foreign.kind = QStringLiteral("agent");
  foreign.name = QStringLiteral("Чужой бот");
  foreign.owner = kSeedAnnId;
  seed().apply(foreign, OpType::setMember);
  // Both bots are members of the project, so the foreign one can be left out only because of its
  // owner.
  for (const QString &bot : {QStringLiteral("B-own"), QStringLiteral("B-foreign")}) {
    ProjectMemberRow membership;
    membership.projectId = kAbcId;
    membership.memberId = bot;
    membership.role = QStringLiteral("employee");
    seed().apply(membership, OpType::setProjectMember);
  }
  auto thread = openThread();
  ASSERT_TRUE(waitUntil([&] { return !thread->members().isEmpty(); }));
  QStringList names;
  for (const MentionCandidate &member : thread->members())
    names << member.displayName;
  EXPECT_EQ(names.first(), QStringLiteral(" Мой бот "));
  EXPECT_FALSE(names.contains(QStringLiteral("Чужой бот")));
  EXPECT_TRUE(names.contains(QStringLiteral("Анна")));
  EXPECT_TRUE(thread->members().first().bot);
  // The bot's name is stored with spaces around it, yet the mention matches without them. Nine
  // characters are compared, the length of “[@Мой бот”, so the link's target is left open.
  EXPECT_EQ(thread->upgraded(QStringLiteral("@Мой бот привет")).left(9), QStringLiteral("[@Мой бот"));
}

TEST_F(CommentListHolderTest, TheThreadTakesTheViewerItIsGivenWithoutAskingWhoItIs) {
  seed().bot(QStringLiteral("B-own"), QStringLiteral("Мой бот"));
  ProjectMemberRow membership;
  membership.projectId = kAbcId;
  membership.memberId = QStringLiteral("B-own");
  membership.role = QStringLiteral("employee");
  seed().apply(membership, OpType::setProjectMember);
  // Were it asked, the thread would have no viewer and no members.
  api.failing << QStringLiteral("whoami");
  // Keeps the comment pending, so the author seen below is what the thread filled in itself and
  // not what was stored.
  api.held << QStringLiteral("comment");
  auto thread = openThread();
  ASSERT_TRUE(waitUntil([&] { return !thread->members().isEmpty(); }));
  EXPECT_EQ(thread->members().first().displayName, QStringLiteral("Мой бот")) << "the viewer's own bot";

  thread->onMessageEdit(QStringLiteral("мой"));
  thread->send(QStringLiteral("мой"));
  ASSERT_EQ(thread->shownComments().size(), 1);
  EXPECT_EQ(thread->shownComments().first().author, viewer);
  api.release();
  EXPECT_TRUE(waitUntil([&] { return !thread->shownComments().first().id.isEmpty(); }));
  // A failed whoami would have raised an alert here.
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
}

TEST_F(CommentListHolderTest, NothingIsEmittedAfterClose) {
  // The first load is still open when the thread closes, so its answer comes to a closed holder.
  api.held << QStringLiteral("getTaskComments");
  auto thread = openThread();
  QSignalSpy changes(thread.get(), &CommentListHolder::stateChanged);
  QSignalSpy counts(thread.get(), &CommentListHolder::countChanged);
  thread->close();
  // Three things that would change an open thread follow the close: an event of its task, an edit
  // and the answer to the held load.
  seed().comment(QStringLiteral("C-late"), kThreadTaskId, QStringLiteral("поздно"));
  thread->onMessageEdit(QStringLiteral("после"));
  api.release();
  runTask(QCoro::sleepFor(std::chrono::milliseconds(40)));
  EXPECT_EQ(changes.size(), 0);
  EXPECT_EQ(counts.size(), 0);
  // Even the load that was released must not mark the closed thread as loaded.
  EXPECT_FALSE(thread->loaded());
}

} // namespace
} // namespace ostrel::test
