#pragma once

#include "app/kit/keyed_list_model.h"
#include "app/search/snippet_spans.h"

#include <QList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// The rows of a result list: a new list of hits changes only the rows that differ, matched by
// their links, so that a search asked again after a reload keeps the cards of the hits that stay.
class SearchHitsModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  // SearchHitItem values, in the order to show.
  Q_PROPERTY(QVariantList hits READ hits WRITE setHits NOTIFY hitsChanged)

public:
  enum Role { HitRole = Qt::UserRole + 1 };

  using KeyedListModel::KeyedListModel;

  QVariantList hits() const;
  void setHits(const QVariantList &hits);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void hitsChanged();

private:
  QList<SearchHitItem> m_rows;
};

} // namespace ostrel
