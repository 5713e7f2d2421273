// The board's and the comment thread's figures, read for all cards at once, against the same
// figures read one task (or comment) at a time by the replica's own lookups, on a generated
// workspace with every kind of row that feeds a card.
#include "local_ostrel_fixture.h"

#include "support/run_task.h"
#include "support/time_zone.h"

#include <random>

namespace ostrel::test {
namespace {

// The colleague is in neither project's member list below and yet can be the author of tasks and
// comments and the giver of likes, so the cards have such rows to show too.
const QString colleagueId = QStringLiteral("M-colleague");
const QString botId = QStringLiteral("M-bot");
const QStringList memberIds{ownerMemberId, colleagueId, botId};
const QStringList statuses{"open", "in_progress", "solved", "closed", "declined"};
// Comments that mention the owner or the bot by name or link, and some that only look alike.
const QStringList messages{"Комментарий",     "@Владелец, глянь", "@Бот, сделай", "см. /user/M-owner",
                           "см. /user/M-bot", "почта a@b.c",      "@Владелецкий", "@Коллега"};

// Id and name in one string let a single list comparison check the files, their names and their
// order.
QStringList attachmentIds(const QList<AttachmentView> &views) {
  QStringList ids;
  for (const AttachmentView &view : views)
    ids.append(view.id + u'/' + view.original_file_name);
  return ids;
}

class BoardCardsTest : public LocalOstrelFixture {
protected:
  // The order counts: the base comes first, and generate() last, as its rows use the members and
  // projects made here.
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    replica->setMeta(QStringLiteral("owner_email"), QStringLiteral("owner@example.org"));
    addMember(colleagueId, QStringLiteral("Коллега"));
    addBot(botId, QStringLiteral("Бот"));
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, botId});
    addProject(QStringLiteral("P2"), QStringLiteral("XYZ"), {ownerMemberId});
    // The first board read fixes the unread epoch: what follows is new to every member.
    runTask(api()->getBoardByKey(QStringLiteral("ABC"), {}, {}));
    generate();
  }

  QString pick(const QStringList &from) { return from[int(random() % from.size())]; }
  bool chance(int percent) { return int(random() % 100) < percent; }

  // The row carries the deleted flag from its first arrival, in about one case of five, so the
  // replica also gets files that it never saw undeleted.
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
    // The row takes the outbox file's id, so a card must not show the file twice. A comment's file
    // has no task here and gets one that generate() never makes, so it has to be found by its
    // comment alone.
    if (chance(30))
      attach(id, taskId.value_or(QStringLiteral("T-elsewhere")), commentId);
  }

  // Tasks of both projects with comments (some deleted), likes of every member (some taken
  // back), files of tasks and comments (some deleted) and files still in the outbox.
  void generate() {
    // One counter serves stored and outbox files of the whole workspace, so their numbers do not
    // repeat.
    int file = 0;
    for (int t = 0; t < 40; ++t) {
      clock.advance(1000);
      const QString taskId = QStringLiteral("T%1").arg(t);
      const QString projectId = t % 3 == 0 ? QStringLiteral("P2") : QStringLiteral("P1");
      // Neighbouring tasks share a number: t = 10 and 11 both give 6, and both are in P1. Every
      // seventh task has none. Reads by number therefore meet duplicates and gaps.
      TaskRow task = taskRow(taskId, projectId, t % 7 == 0 ? std::nullopt : std::optional<qint64>(t / 2 + 1),
                             QStringLiteral("Задача %1").arg(t), pick(memberIds));
      task.status = pick(statuses);
      task.authorId = pick(memberIds);
      task.createdAt = clock.nowMs();
      if (chance(25))
        task.deadline = startMs + qint64(random() % 5) * 86'400'000;
      remote(task, OpType::upsertTask);
      // A deleted task keeps its comments, likes and files, and is on no board (picked by number,
      // so that the other rows stay the ones the seed gives).
      if (t % 9 == 4) {
        task.deleted = true;
        remote(task, OpType::upsertTask);
      }
      for (const QString &member : memberIds) {
        if (chance(40)) {
          TaskLikeRow like;
          like.taskId = taskId;
          like.memberId = member;
          // A like taken back stays as a row with liked false, which must not be counted.
          like.liked = chance(70);
          remote(like, OpType::setLike);
        }
      }
      for (int n = int(random() % 3); n > 0; --n)
        attach(QStringLiteral("f%1").arg(++file), taskId, std::nullopt);
      for (int n = int(random() % 3); n > 0; --n)
        queue(QStringLiteral("o%1").arg(++file), taskId, std::nullopt);
      // c counts down, so later comments get lower numbers in their ids and an order by id would
      // be the reverse of the order by time.
      for (int c = int(random() % 5); c > 0; --c) {
        // The steps of the clock before and after the reads keep each read mark apart from the
        // comments on both sides of it.
        clock.advance(10);
        // The owner opens some tasks and reads some threads; comments after that are new again.
        if (chance(15))
          api()->markTaskRead(projectId, taskId);
        if (chance(15))
          api()->markTaskCommentsRead(projectId, taskId);
        clock.advance(10);
        const QString commentId = QStringLiteral("C%1-%2").arg(t).arg(c);
        CommentRow comment = addComment(commentId, taskId, pick(messages), pick(memberIds));
        if (chance(20)) {
          comment.deleted = true;
          remote(comment, OpType::deleteComment);
        }
        // A deleted comment gets files as well, so such files exist without a comment to show
        // them.
        for (int n = int(random() % 3); n > 0; --n)
          attach(QStringLiteral("f%1").arg(++file), taskId, commentId);
        if (chance(30))
          queue(QStringLiteral("o%1").arg(++file), std::nullopt, commentId);
      }
    }
  }

  // The member as whoami shows it to an instance acting as that member.
  OstrelUser userOf(const QString &memberId) const {
    // The temporary instance lives to the end of the full expression, so it is still there while
    // runTask waits for whoami().
    return runTask(std::make_unique<LocalOstrel>(*replica, memberId)->whoami());
  }

  // What each card shows, as the replica's per-task lookups and the per-project unread reads give it.
  void expectCardsAsReadOneByOne(const BoardState &board, const QString &actorId) {
    ASSERT_FALSE(board.tasks().isEmpty());
    // value() needs the epoch to be set, which the board read in SetUp() has done.
    const HlcVersion epoch = replica->taskReadVersion().value();
    for (const TaskCard &card : board.tasks()) {
      // The cast is not checked, so it relies on these boards holding TaskView cards.
      const auto &task = static_cast<const TaskView &>(*card);
      const QString id = *task.id;
      SCOPED_TRACE(id.toStdString());
      EXPECT_EQ(task.totalComments, replica->totalComments(id));
      EXPECT_EQ(task.total_likes, replica->totalLikes(id));
      EXPECT_EQ(task.viewer_liked, replica->liked(id, actorId));
      // Stored files come first, then the outbox files that have no stored row under the same id;
      // the card has to keep this order.
      QStringList expected;
      for (const AttachmentRow &row : replica->taskAttachments(id))
        expected.append(row.id + u'/' + row.name);
      for (const AttachmentOutboxRow &row : replica->outboxByTask(id)) {
        if (!replica->attachment(row.id))
          expected.append(row.id + u'/' + row.name);
      }
      EXPECT_EQ(attachmentIds(task.attachments), expected);
      EXPECT_EQ(task.author, userOf(replica->task(id)->authorId));
      const TaskUnread unread = replica->unreadByTask(task.project_id, actorId, epoch).value(id);
      EXPECT_EQ(task.unreadComments, unread.unreadComments);
      EXPECT_EQ(task.neverOpened, unread.neverOpened);
      EXPECT_EQ(task.unreadMention, api(actorId)->unreadMentionTasks(task.project_id).contains(id));
      // A task is counted each time a board shows it, for each viewer.
      seen.unread += task.unreadComments > 0 ? 1 : 0;
      seen.opened += task.neverOpened ? 0 : 1;
      seen.mentioned += task.unreadMention ? 1 : 0;
    }
  }

  // The fixed seed makes every run build the same rows. A draw added or removed in generate()
  // changes what comes after it, and with it the counts that the tests set lower bounds for.
  std::mt19937 random{2212};
  // How many compared cards had unread comments, had been opened, mentioned the viewer.
  struct {
    int unread = 0;
    int opened = 0;
    int mentioned = 0;
  } seen;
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
  // Comparing zeros with zeros would pass too; these bounds show that the workspace had unread,
  // opened and mentioning cards.
  EXPECT_GT(seen.unread, 10);
  EXPECT_GT(seen.opened, 10);
  EXPECT_GT(seen.mentioned, 5);
}

QStringList fileIds(const AttachedFiles &files) {
  QStringList ids;
  for (const AttachmentRow &row : files.stored)
    ids.append(row.id);
  for (const AttachmentOutboxRow &row : files.pending)
    ids.append(row.id);
  return ids;
}

// The board's one read against the task list and the figures and unread state read over its ids.
TEST_F(BoardCardsTest, BoardReadGivesTheTaskListWithTheFiguresOfItsIds) {
  const HlcVersion epoch = replica->taskReadVersion().value();
  const TaskListOptions lists[] = {{}, {.archive = true}, {.all = true}, {.all = true, .archive = true}};
  int compared = 0;
  // The bot comes twice, with and without its name, so both reads have to treat a missing name
  // alike.
  for (const auto &[actorId, name] : {std::pair(ownerMemberId, QStringLiteral("Владелец")),
                                      std::pair(botId, QStringLiteral("Бот")), std::pair(botId, QString())}) {
    for (const QString &projectId : {QStringLiteral("P1"), QStringLiteral("P2")}) {
      for (const TaskListOptions options : lists) {
        SCOPED_TRACE((actorId + u' ' + projectId + u' ' + QString::number(options.all) +
                      QString::number(options.archive))
                         .toStdString());
        const std::vector<TaskRow> tasks = replica->tasks(projectId, options);
        QStringList ids;
        for (const TaskRow &task : tasks)
          ids.append(task.id);
        const QHash<QString, TaskCardFigures> figures = replica->taskCardFigures(ids, actorId);
        const QHash<QString, CardUnread> unread = replica->unreadOfTasks(ids, actorId, epoch, name);
        const std::vector<BoardTask> board = replica->boardTasks(projectId, options, actorId, epoch, name);
        // Checked first because the loop indexes both lists by position, which also holds the
        // board to the order of the task list.
        ASSERT_EQ(board.size(), tasks.size());
        for (size_t i = 0; i < board.size(); ++i, ++compared) {
          const BoardTask &card = board[i];
          const QString &id = tasks[i].id;
          EXPECT_EQ(card.task.toJson(), tasks[i].toJson());
          // On a const QHash, [] gives a default value for a missing id and inserts nothing, so a
          // task without figures is compared with default ones.
          EXPECT_EQ(card.figures.totalComments, figures[id].totalComments) << id.toStdString();
          EXPECT_EQ(card.figures.totalLikes, figures[id].totalLikes) << id.toStdString();
          EXPECT_EQ(card.figures.liked, figures[id].liked) << id.toStdString();
          EXPECT_EQ(fileIds(card.figures.files), fileIds(figures[id].files)) << id.toStdString();
          EXPECT_EQ(card.unread.unread, unread[id].unread) << id.toStdString();
          EXPECT_EQ(card.unread.mention, unread[id].mention) << id.toStdString();
        }
      }
    }
  }
  EXPECT_GT(compared, 100);
}

// Cards and comments show their times as Qt's local time of each instant shows it, also across
// changes to and from summer time and in zones off UTC by a whole or half an hour.
TEST_F(BoardCardsTest, CardsAndCommentsShowTimesInTheLocalZone) {
  // 01:00 UTC is the moment at which Berlin changes: local time jumps from 02:00 to 03:00 in March
  // and falls from 03:00 to 02:00 in October.
  const qint64 springForward = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
  const qint64 fallBack = QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
  // Each pair is a deadline and a creation time. Besides the instants around the changes,
  // -86400001 lies one millisecond before the last day of 1969 in UTC, where rounding towards zero
  // would give the wrong date, and 253402300799000 is the last second of 9999 in UTC, already the
  // year 10000 in Berlin.
  const std::pair<qint64, qint64> times[] = {
      {springForward - 1, springForward},        {springForward + 1, fallBack - 1},
      {fallBack, fallBack + 3'600'000},          {-86'400'001, 0},
      {springForward - 3'600'000, fallBack + 1}, {253'402'300'799'000, 1'700'000'000'123},
  };
  for (int i = 0; i < int(std::size(times)); ++i) {
    // Generated numbers end at 20, so 100 + i is free and leads back to the index in times.
    TaskRow task = taskRow(QStringLiteral("Z%1").arg(i), QStringLiteral("P2"), 100 + i);
    task.deadline = times[i].first;
    task.createdAt = times[i].second;
    remote(task, OpType::upsertTask);
    CommentRow comment = addComment(QStringLiteral("ZC%1").arg(i), task.id, QStringLiteral("время"));
    comment.createdAt = times[i].first;
    remote(comment, OpType::upsertComment);
  }
  const auto expectLocal = [](const QDateTime &shown, qint64 ms) {
    // The local time is worked out at the call, so it follows the zone set at that moment.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    EXPECT_EQ(shown.toMSecsSinceEpoch(), ms);
    EXPECT_EQ(shown.date(), local.date());
    EXPECT_EQ(shown.time(), local.time());
    // In the hour repeated in autumn, date and time fit two instants and the offset tells them
    // apart: in Berlin 02:00 comes first at +2 hours, then at +1.
    EXPECT_EQ(shown.offsetFromUtc(), local.offsetFromUtc());
  };
  for (const char *zone : {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "UTC"}) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone scoped(zone);
    const BoardState board = runTask(api()->getBoardByKey(QStringLiteral("XYZ"), {}, {}));
    int shown = 0;
    for (const TaskCard &card : board.tasks()) {
      const auto &task = static_cast<const TaskView &>(*card);
      // Generated tasks have no number or at most 20, so they come out negative and are passed
      // over.
      const int i = task.project_order.value_or(0) - 100;
      if (i < 0)
        continue;
      SCOPED_TRACE(i);
      ASSERT_TRUE(task.deadline);
      expectLocal(*task.deadline, times[i].first);
      expectLocal(task.created_at, times[i].second);
      const QList<CommentView> comments = runTask(api()->getTaskComments(*task.id));
      ASSERT_EQ(comments.size(), 1);
      expectLocal(comments.front().commented_at, times[i].first);
      ++shown;
    }
    // Counts the tasks found, since the loop would not notice one missing from the board.
    EXPECT_EQ(shown, int(std::size(times)));
  }
}

TEST_F(BoardCardsTest, ATaskReadByItsKeyIsItsBoardCard) {
  const std::unique_ptr<LocalOstrel> ostrel = api();
  const BoardState board = runTask(ostrel->getBoardByKey(QStringLiteral("ABC"), {}, {}));
  int compared = 0;
  for (const TaskCard &card : board.tasks()) {
    const auto &task = static_cast<const TaskView &>(*card);
    // A number shared by two tasks leads to just one of them, so the other cannot be compared
    // through its key.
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
  // All generated tasks are read, including the deleted ones that no board shows.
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
  // Two empty lists compare equal, so enough comments have to have had files.
  EXPECT_GT(withFiles, 10);
}

} // namespace
} // namespace ostrel::test
