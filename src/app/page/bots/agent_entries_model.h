#pragma once

#include "app/page/bots/agents_holder.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// The bots list's headers and tiles for the view. A new list of the same headers and bots in the
// same order changes those rows in place, so their delegates (and a press on one) stay; any
// other list replaces them all.
class AgentEntriesModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

public:
  enum Role { EntryRole = Qt::UserRole + 1, HeaderRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<AgentEntry> &entries() const { return m_entries; }
  void setEntries(QList<AgentEntry> entries);

private:
  QList<AgentEntry> m_entries;
};

} // namespace ostrel
