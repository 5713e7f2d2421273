/*
 * Applies the shared marker rules for message texts to a comment's message.
 */
#include "app/comment_markers.h"

namespace ostrel {

bool isContextCard(const CommentView &comment) {
  return isContextCardMessage(comment.message);
}

QString contextCardBody(const CommentView &comment) {
  return contextCardBodyOf(comment.message);
}

} // namespace ostrel
