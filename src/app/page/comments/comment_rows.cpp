#include "app/page/comments/comment_rows.h"

#include "app/page/comments/comment_list_state.h"
#include "app/page/task/uploading_attachment_view.h"
#include "app/utils/formatters.h"

#include <QVariantMap>

namespace ostrel {

void CommentRowsModel::setComments(QList<CommentView> comments) {
  beginResetModel();
  m_comments = std::move(comments);
  m_rows.clear();
  m_rows.reserve(m_comments.size());
  for (const CommentView &comment : m_comments)
    m_rows.append({displayName(comment.author), formatDateTime(comment.commented_at)});
  endResetModel();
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
    return m_rows.at(index.row()).author;
  case messageRole:
    return comment.message;
  case timeRole:
    return m_rows.at(index.row()).time;
  case pendingRole:
    return comment.id.isEmpty();
  case checkableRole:
    return !comment.id.isEmpty() && comment.viewer_can_edit;
  case attachmentsRole: {
    QVariantList attachments;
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
