/*
 * Splits a newest-first comment list into context card and ordinary comments, and derives row
 * keys.
 */
#include "app/page/comments/comment_list_state.h"

#include "app/comment_markers.h"

namespace ostrel {

QString commentRowKey(const CommentView &comment) {
  if (!comment.id.isEmpty())
    return comment.id;
  // Milliseconds keep apart two pending copies created within the same second.
  return QStringLiteral("pending:") + comment.commented_at.toString(Qt::ISODateWithMs);
}

std::optional<CommentView> contextCardOf(const QList<CommentView> &comments) {
  // The first match is the newest; older cards appear in neither result.
  for (const CommentView &comment : comments) {
    if (isContextCard(comment))
      return comment;
  }
  return std::nullopt;
}

QList<CommentView> listedComments(const QList<CommentView> &comments) {
  QList<CommentView> listed;
  listed.reserve(comments.size());
  for (const CommentView &comment : comments) {
    if (!isContextCard(comment))
      listed.append(comment);
  }
  return listed;
}

} // namespace ostrel
