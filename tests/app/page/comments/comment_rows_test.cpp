/*
 * Feeds successive versions of one thread to a CommentRowsModel and compares the row signals with
 * the smallest set of changes. The first list goes in before the recorder is attached, so filling
 * the model is not reported. Later steps build on the list of the step before, so their order
 * matters.
 */
#include "app/page/comments/comment_rows.h"
#include "app/support/model_signals.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Only id, message and minute vary; a higher minute is a later comment.
CommentView comment(const QString &id, const QString &message, qint64 minute) {
  return CommentView{.id = id,
                     .task_id = QStringLiteral("T1"),
                     .author = OstrelUser{.id = QStringLiteral("U1"), .name = QStringLiteral("Анна")},
                     .message = message,
                     .commented_at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + minute * 60'000)};
}

TEST(CommentRowsTest, ANewListReportsOnlyTheCommentsThatCameWentOrChanged) {
  CommentRowsModel rows;
  const QList<CommentView> thread = {comment("C3", "третий", 3), comment("C2", "второй", 2),
                                     comment("C1", "первый", 1)};
  rows.setComments(thread);
  test::ModelSignals reports(&rows);

  QList<CommentView> edited = thread;
  // The id stays C2, so row 1 changes in place instead of being removed and inserted.
  edited[1].message = QStringLiteral("второй, исправленный");
  rows.setComments(edited);
  EXPECT_EQ(reports.take(), QStringList{"change 1-1"});
  EXPECT_EQ(rows.data(rows.index(1), CommentRowsModel::messageRole).toString(), edited[1].message);

  // A pending comment, then the same comment stored under its id: the pending row goes.
  CommentView pending = comment(QString(), "новый", 4);
  rows.setComments(QList<CommentView>{pending} + edited);
  EXPECT_EQ(reports.take(), QStringList{"insert 0-0"});
  CommentView sent = pending;
  sent.id = QStringLiteral("C4");
  // The rows go from pending, C3, C2, C1 to C4, C3, C2: C1 leaves row 3, pending leaves row 0,
  // then C4 enters.
  rows.setComments(QList<CommentView>{sent} + edited.mid(0, 2));
  EXPECT_EQ(reports.take(), (QStringList{"remove 3-3", "remove 0-0", "insert 0-0"}));

  rows.setComments(QList<CommentView>{sent} + edited.mid(0, 2));
  EXPECT_TRUE(reports.take().isEmpty()) << "an unchanged thread reports nothing";
}

} // namespace
} // namespace ostrel
