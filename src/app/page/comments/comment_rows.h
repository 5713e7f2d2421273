#pragma once

#include "app/kit/keyed_list_model.h"
#include "shared/model/views.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// The listed comments of a thread, newest first, for a list that builds only the rows in view;
// a new list changes only the rows that differ.
class CommentRowsModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the comment thread's holder")

public:
  enum Role {
    rowKeyRole = Qt::UserRole + 1,
    authorRole,
    messageRole,
    timeRole,
    pendingRole,
    checkableRole,
    attachmentsRole,
  };

  using KeyedListModel::KeyedListModel;

  void setComments(const QList<CommentView> &comments);
  const QList<CommentView> &comments() const { return m_comments; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

private:
  QList<CommentView> m_comments;
};

} // namespace ostrel
