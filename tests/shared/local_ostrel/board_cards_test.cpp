// The board's and the comment thread's figures, read for all cards at once, against the same
// figures read one task (or comment) at a time by the replica's own lookups, on a generated
// workspace with every kind of row that feeds a card.
#include "local_ostrel_fixture.h"

#include "support/run_task.h"

#include <random>

namespace ostrel::test {
namespace {

const QString colleagueId = QStringLiteral("M-colleague");
const QString botId = QStringLiteral("M-bot");
const QStringList memberIds{ownerMemberId, colleagueId, botId};
const QStringList statuses{"open", "in_progress", "solved", "closed", "declined"};

QStringList attachmentIds(const QList<AttachmentView> &views) {
  QStringList ids;
  for (const AttachmentView &view : views)
    ids.append(view.id + u'/' + view.original_file_name);
  return ids;
}

class BoardCardsTest : public LocalOstrelFixture {
protected:
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    replica->setMeta(QStringLiteral("owner_email"), QStringLiteral("owner@example.org"));
    addMember(colleagueId, QStringLiteral("Коллега"));
    addBot(botId, QStringLiteral("Бот"));
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, botId});
    addProject(QStringLiteral("P2"), QStringLiteral("XYZ"), {ownerMemberId});
    generate();
  }

  QString pick(const QStringList &from) { return from[int(random() % from.size())]; }
  bool chance(int percent) { return int(random() % 100) < percent; }

  void attach(const QString &id, const QString &taskId, const std::optional<QString> &commentId) {
    AttachmentRow row;
    row.id = id;
    row.taskId = taskId;
    row.commentId = commentId;
    row.name = QStringLiteral("файл ") + id;
    row.mime = QStringLiteral("image/png");
    row.size = 100;
    row.deleted = chance(20);
    remote(row, OpType::upsertAttachment);
  }

  // An outbox file; now and then its attachment row exists already (uploaded).
  void queue(const QString &id, const std::optional<QString> &taskId,
             const std::optional<QString> &commentId) {
    AttachmentOutboxRow file;
    file.id = id;
    file.taskId = taskId;
    file.commentId = commentId;
    file.name = QStringLiteral("ждёт ") + id;
    file.size = 5;
    // Files picked together share their time.
    file.createdAt = startMs + qint64(random() % 3);
    replica->outboxInsert(file);
    if (chance(30))
      attach(id, taskId.value_or(QStringLiteral("T-elsewhere")), commentId);
  }

  // Tasks of both projects with comments (some deleted), likes of every member (some taken
  // back), files of tasks and comments (some deleted) and files still in the outbox.
  void generate() {
    int file = 0;
    for (int t = 0; t < 40; ++t) {
      const QString taskId = QStringLiteral("T%1").arg(t);
      TaskRow task = taskRow(taskId, t % 3 == 0 ? QStringLiteral("P2") : QStringLiteral("P1"),
                             t % 7 == 0 ? std::nullopt : std::optional<qint64>(t / 2 + 1),
                             QStringLiteral("Задача %1").arg(t), pick(memberIds));
      task.status = pick(statuses);
      task.authorId = pick(memberIds);
      if (chance(25))
        task.deadline = startMs + qint64(random() % 5) * 86'400'000;
      remote(task, OpType::upsertTask);
      for (const QString &member : memberIds) {
        if (chance(40)) {
          TaskLikeRow like;
          like.taskId = taskId;
          like.memberId = member;
          like.liked = chance(70);
          remote(like, OpType::setLike);
        }
      }
      for (int n = int(random() % 3); n > 0; --n)
        attach(QStringLiteral("f%1").arg(++file), taskId, std::nullopt);
      for (int n = int(random() % 3); n > 0; --n)
        queue(QStringLiteral("o%1").arg(++file), taskId, std::nullopt);
      for (int c = int(random() % 5); c > 0; --c) {
        const QString commentId = QStringLiteral("C%1-%2").arg(t).arg(c);
        CommentRow comment = addComment(commentId, taskId, QStringLiteral("Комментарий"), pick(memberIds));
        if (chance(20)) {
          comment.deleted = true;
          remote(comment, OpType::deleteComment);
        }
        for (int n = int(random() % 3); n > 0; --n)
          attach(QStringLiteral("f%1").arg(++file), taskId, commentId);
        if (chance(30))
          queue(QStringLiteral("o%1").arg(++file), std::nullopt, commentId);
      }
      clock.advance(1000);
    }
  }

  // The member as whoami shows it to an instance acting as that member.
  OstrelUser userOf(const QString &memberId) const {
    return runTask(std::make_unique<LocalOstrel>(*replica, memberId)->whoami());
  }

  // What each card shows, as the replica's per-task lookups give it.
  void expectCardsAsReadOneByOne(const BoardState &board, const QString &actorId) const {
    ASSERT_FALSE(board.tasks().isEmpty());
    for (const TaskCard &card : board.tasks()) {
      const auto &task = static_cast<const TaskView &>(*card);
      const QString id = *task.id;
      SCOPED_TRACE(id.toStdString());
      EXPECT_EQ(task.totalComments, replica->totalComments(id));
      EXPECT_EQ(task.total_likes, replica->totalLikes(id));
      EXPECT_EQ(task.viewer_liked, replica->liked(id, actorId));
      QStringList expected;
      for (const AttachmentRow &row : replica->taskAttachments(id))
        expected.append(row.id + u'/' + row.name);
      for (const AttachmentOutboxRow &row : replica->outboxByTask(id)) {
        if (!replica->attachment(row.id))
          expected.append(row.id + u'/' + row.name);
      }
      EXPECT_EQ(attachmentIds(task.attachments), expected);
      EXPECT_EQ(task.author, userOf(replica->task(id)->authorId));
    }
  }

  std::mt19937 random{2212};
};

TEST_F(BoardCardsTest, BoardsShowTheFiguresOfEachTaskReadAlone) {
  for (const QString &actorId : {ownerMemberId, botId}) {
    SCOPED_TRACE(actorId.toStdString());
    const std::unique_ptr<LocalOstrel> ostrel = api(actorId);
    for (const std::optional<bool> archive :
         {std::optional<bool>(), std::optional(false), std::optional(true)})
      expectCardsAsReadOneByOne(runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, archive)), actorId);
    expectCardsAsReadOneByOne(runTask(ostrel->getPersonalBoard()), actorId);
  }
  expectCardsAsReadOneByOne(runTask(api()->getBoardByKey(QStringLiteral("XYZ"), {}, {})), ownerMemberId);
  expectCardsAsReadOneByOne(runTask(api()->getBotsBoard()), ownerMemberId);
}

TEST_F(BoardCardsTest, ATaskReadByItsKeyIsItsBoardCard) {
  const std::unique_ptr<LocalOstrel> ostrel = api();
  const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
  int compared = 0;
  for (const TaskCard &card : board.tasks()) {
    const auto &task = static_cast<const TaskView &>(*card);
    if (!task.project_order ||
        replica->taskByNumber(QStringLiteral("P1"), *task.project_order)->id != *task.id)
      continue;
    const TaskView alone = runTask(ostrel->getTaskByKey(QStringLiteral("ABC"), *task.project_order));
    EXPECT_EQ(alone.toJson(), task.toJson()) << task.id->toStdString();
    ++compared;
  }
  EXPECT_GT(compared, 5);
}

TEST_F(BoardCardsTest, CommentsShowTheFilesOfEachCommentReadAlone) {
  const std::unique_ptr<LocalOstrel> ostrel = api();
  int withFiles = 0;
  for (int t = 0; t < 40; ++t) {
    const QString taskId = QStringLiteral("T%1").arg(t);
    const QList<CommentView> views = runTask(ostrel->getTaskComments(taskId));
    const std::vector<CommentRow> rows = replica->comments(taskId);
    ASSERT_EQ(views.size(), qsizetype(rows.size())) << taskId.toStdString();
    for (qsizetype i = 0; i < views.size(); ++i) {
      const CommentView &view = views[i];
      EXPECT_EQ(view.id, rows[size_t(i)].id);
      QStringList expected;
      for (const AttachmentRow &row : replica->commentAttachments(view.id))
        expected.append(row.id + u'/' + row.name);
      for (const AttachmentOutboxRow &row : replica->outboxByComment(view.id)) {
        if (!replica->attachment(row.id))
          expected.append(row.id + u'/' + row.name);
      }
      EXPECT_EQ(attachmentIds(view.attachments), expected) << view.id.toStdString();
      EXPECT_EQ(view.author, userOf(rows[size_t(i)].authorId));
      withFiles += expected.isEmpty() ? 0 : 1;
    }
  }
  EXPECT_GT(withFiles, 10);
}

} // namespace
} // namespace ostrel::test
