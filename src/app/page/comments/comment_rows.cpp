/*
 * Presents a thread's comments to QML as a flat list model. A new list goes through setComments,
 * which matches rows by key and overwrites those whose content differs; data then derives display
 * values from the stored comments on each read.
 */
#include "app/page/comments/comment_rows.h"

#include "app/page/comments/comment_list_state.h"
#include "app/page/task/uploading_attachment_view.h"
#include "app/utils/formatters.h"

#include <QVariantMap>

namespace ostrel {

namespace {

// Every field of the two: the view has no comparison of its own.
bool sameComment(const CommentView &a, const CommentView &b) {
  // A field added to CommentView must be compared here too, or a change to it alone leaves the old
  // row in place.
  return a.id == b.id && a.task_id == b.task_id && a.author == b.author && a.message == b.message &&
         a.commented_at == b.commented_at && a.viewer_can_edit == b.viewer_can_edit &&
         a.attachments == b.attachments;
}

} // namespace

void CommentRowsModel::setComments(const QList<CommentView> &comments) {
  // A sent comment's key changes from its "pending:" form to its id, so the stored copy does not
  // match the pending row.
  changeRows(
      m_comments, comments, commentRowKey, commentRowKey, [](const CommentView &comment) { return comment; },
      [](CommentView &row, const CommentView &comment) {
        if (sameComment(row, comment))
          return false;
        row = comment;
        return true;
      });
}

int CommentRowsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_comments.size());
}

QVariant CommentRowsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_comments.size())
    return {};
  const CommentView &comment = m_comments.at(index.row());
  switch (role) {
  case rowKeyRole:
    return commentRowKey(comment);
  case authorRole:
    return displayName(comment.author);
  case messageRole:
    return comment.message;
  case timeRole:
    return formatDateTime(comment.commented_at);
  case pendingRole:
    return comment.id.isEmpty();
  case checkableRole:
    // A pending copy has no id to save an edit under, so it is not checkable even when the viewer
    // may edit.
    return !comment.id.isEmpty() && comment.viewer_can_edit;
  case attachmentsRole: {
    QVariantList attachments;
    // Stored attachments take the type that drafts use, so QML reads both alike.
    for (const UploadingAttachmentView &attachment : uploadingViewsOf(comment.attachments))
      attachments.append(QVariant::fromValue(attachment));
    return attachments;
  }
  default:
    return {};
  }
}

QHash<int, QByteArray> CommentRowsModel::roleNames() const {
  return {{rowKeyRole, "rowKey"},          {authorRole, "author"},
          {messageRole, "message"},        {timeRole, "time"},
          {pendingRole, "pending"},        {checkableRole, "checkable"},
          {attachmentsRole, "attachments"}};
}

} // namespace ostrel
