#pragma once

#include "app/page/task/uploading_attachment_view.h"
#include "shared/model/views.h"

#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

// The comment thread's data: the task's comments newest first (none until the first load), the
// input's text, the identity of the input (a new one builds a fresh input showing `text`),
// whether that input takes the focus, and the files chosen for the next comment.
struct CommentListState {
  std::optional<QList<CommentView>> comments;
  QString text;
  int fieldKey = 0;
  bool autofocus = false;
  QList<UploadingAttachmentView> drafts;

  // The trimmed text is not empty, or a file waits to be sent.
  bool canSend() const { return !text.trimmed().isEmpty() || !drafts.isEmpty(); }
};

// The row identity of a comment: its id, or "pending:" + its creation time for the copy shown
// while it is being sent.
QString commentRowKey(const CommentView &comment);

// The newest context card of a newest-first list, and the rest of the list without any card.
std::optional<CommentView> contextCardOf(const QList<CommentView> &comments);
QList<CommentView> listedComments(const QList<CommentView> &comments);

} // namespace ostrel
