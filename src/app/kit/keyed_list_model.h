#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

namespace ostrel {

// A list model whose rows change in place: a new list is matched with the shown one by each
// row's key, and only the rows that went, came, moved or changed are reported, so that a view
// keeps the delegates and bindings of the rows that stayed.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT

public:
  using QAbstractListModel::QAbstractListModel;

protected:
  // Makes `rows` follow `next`: `rowKey(row)` and `nextKey(item)` give the keys matched (a key
  // may repeat; equal keys pair in order), `make(item)` builds a row that comes, and
  // `update(row, item)` changes a kept row and says whether anything it shows changed, which is
  // reported for `roles` (all with none). Returns whether anything was reported.
  template <typename Rows, typename Next, typename RowKey, typename NextKey, typename Make, typename Update>
  bool changeRows(Rows &rows, const QList<Next> &next, RowKey rowKey, NextKey nextKey, Make make,
                  Update update, const QList<int> &roles = {});

  // The common case: the rows are their own items, compared whole.
  template <typename Row, typename Key> bool changeRows(QList<Row> &rows, const QList<Row> &next, Key key) {
    return changeRows(
        rows, next, key, key, [](const Row &item) { return item; },
        [](Row &row, const Row &item) {
          if (row == item)
            return false;
          row = item;
          return true;
        });
  }
};

template <typename Rows, typename Next, typename RowKey, typename NextKey, typename Make, typename Update>
bool KeyedListModel::changeRows(Rows &rows, const QList<Next> &next, RowKey rowKey, NextKey nextKey,
                                Make make, Update update, const QList<int> &roles) {
  bool reported = false;
  QHash<QString, qsizetype> wanted;
  for (const Next &item : next)
    ++wanted[nextKey(item)];

  // The rows that go, in runs from the end so that the earlier indices hold. `present` counts
  // the kept rows per key that the walk below has not reached yet.
  std::vector<bool> keep(size_t(rows.size()));
  QHash<QString, qsizetype> present;
  for (qsizetype i = 0; i < qsizetype(rows.size()); ++i) {
    const QString key = rowKey(rows[i]);
    const auto found = wanted.find(key);
    keep[size_t(i)] = found != wanted.end() && found.value()-- > 0;
    if (keep[size_t(i)])
      ++present[key];
  }
  for (qsizetype end = qsizetype(rows.size()); end > 0;) {
    if (keep[size_t(end - 1)]) {
      --end;
      continue;
    }
    qsizetype first = end - 1;
    while (first > 0 && !keep[size_t(first - 1)])
      --first;
    beginRemoveRows({}, int(first), int(end - 1));
    rows.erase(rows.begin() + first, rows.begin() + end);
    endRemoveRows();
    reported = true;
    end = first;
  }

  // Every kept row is wanted at or after the walk's place: match it there, move it there, or
  // insert the run of new rows that comes first.
  qsizetype changedFrom = -1;
  const auto reportChanged = [&](qsizetype end) {
    if (changedFrom < 0)
      return;
    emit dataChanged(index(int(changedFrom)), index(int(end - 1)), roles);
    reported = true;
    changedFrom = -1;
  };
  for (qsizetype i = 0; i < next.size(); ++i) {
    const QString key = nextKey(next[i]);
    qsizetype &left = present[key];
    if (left == 0) {
      reportChanged(i);
      qsizetype end = i + 1;
      while (end < next.size() && present.value(nextKey(next[end])) == 0)
        ++end;
      beginInsertRows({}, int(i), int(end - 1));
      for (qsizetype k = i; k < end; ++k)
        rows.insert(rows.begin() + k, make(next[k]));
      endInsertRows();
      reported = true;
      i = end - 1;
      continue;
    }
    --left;
    if (rowKey(rows[i]) != key) {
      reportChanged(i);
      qsizetype from = i + 1;
      while (rowKey(rows[from]) != key)
        ++from;
      beginMoveRows({}, int(from), int(from), {}, int(i));
      std::rotate(rows.begin() + i, rows.begin() + from, rows.begin() + from + 1);
      endMoveRows();
      reported = true;
    }
    if (update(rows[i], next[i])) {
      if (changedFrom < 0)
        changedFrom = i;
    } else {
      reportChanged(i);
    }
  }
  reportChanged(next.size());
  return reported;
}

} // namespace ostrel
