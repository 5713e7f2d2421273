#pragma once

#include "shared/model/views.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// The listed comments of a thread, newest first, for a list that builds only the rows in view.
class CommentRowsModel : public QAbstractListModel {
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

  explicit CommentRowsModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

  void setComments(QList<CommentView> comments);
  const QList<CommentView> &comments() const { return m_comments; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

private:
  struct Row {
    QString author;
    QString time;
  };
  QList<CommentView> m_comments;
  QList<Row> m_rows;
};

} // namespace ostrel
