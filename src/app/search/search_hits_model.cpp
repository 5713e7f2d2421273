/*
 * Offers search hits to QML both as list rows under a single role and as one variant list. New
 * hits are unpacked and compared with the old rows by link, and hitsChanged is emitted only when
 * that reports a change.
 */
#include "app/search/search_hits_model.h"

namespace ostrel {

QVariantList SearchHitsModel::hits() const {
  QVariantList hits;
  hits.reserve(m_rows.size());
  for (const SearchHitItem &hit : m_rows)
    hits.append(QVariant::fromValue(hit));
  return hits;
}

void SearchHitsModel::setHits(const QVariantList &hits) {
  QList<SearchHitItem> next;
  next.reserve(hits.size());
  for (const QVariant &hit : hits)
    next.append(hit.value<SearchHitItem>());
  if (changeRows(m_rows, next, [](const SearchHitItem &hit) { return hit.link; }))
    emit hitsChanged();
}

int SearchHitsModel::rowCount(const QModelIndex &parent) const {
  // A valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SearchHitsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size() || role != HitRole)
    return {};
  return QVariant::fromValue(m_rows.at(index.row()));
}

QHash<int, QByteArray> SearchHitsModel::roleNames() const {
  return {{HitRole, "hit"}};
}

} // namespace ostrel
