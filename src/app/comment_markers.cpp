#include "app/comment_markers.h"

namespace ostrel {

bool isContextCardMessage(const QString &text) {
  return text.startsWith(kContextCardMarker);
}

QString contextCardBodyOf(const QString &text) {
  QString body = text;
  const qsizetype at = body.indexOf(kContextCardMarker);
  if (at >= 0)
    body.remove(at, kContextCardMarker.size());
  return body.trimmed();
}

bool isContextCard(const CommentView &comment) {
  return isContextCardMessage(comment.message);
}

QString contextCardBody(const CommentView &comment) {
  return contextCardBodyOf(comment.message);
}

} // namespace ostrel
