/*
 * Checks which row signals KeyedListModel sends when one list replaces another. Letters hands its
 * old and new rows to changeRows, and ModelSignals records the outcome as short texts that are
 * compared in order.
 */
#include "app/kit/keyed_list_model.h"
#include "app/support/model_signals.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// One letter a row: its lower case is the key, so "B" is row "b" changed.
class Letters : public KeyedListModel {
public:
  using KeyedListModel::KeyedListModel;

  void set(const QString &letters) {
    QList<QChar> next(letters.begin(), letters.end());
    // The key decides whether a row is the same one, the letter itself whether it changed: "b" to
    // "B" keeps the key and reports a change.
    changeRows(m_rows, next, [](QChar letter) { return QString(letter.toLower()); });
  }
  QString text() const { return QString(m_rows.constData(), m_rows.size()); }

  int rowCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : int(m_rows.size());
  }
  QVariant data(const QModelIndex &index, int role) const override {
    return index.isValid() && role == Qt::DisplayRole ? QVariant(m_rows.at(index.row())) : QVariant();
  }

private:
  QList<QChar> m_rows;
};

TEST(KeyedListModelTest, ReportsOnlyTheRowsThatWentCameMovedOrChanged) {
  struct Case {
    QString before;
    QString after;
    QStringList reports;
  };
  // Positions refer to the list as it stands at that step. For "abcd" to "dxBa": removing 2 gives
  // "abd", moving 2 to 0 "dab", inserting at 1 "dxab", moving 3 to 2 "dxba", and changing 2
  // "dxBa".
  const Case cases[] = {
      {"abc", "abc", {}},
      {"abc", "aBc", {"change 1-1"}},
      {"abcd", "aBCd", {"change 1-2"}},
      {"abcd", "ad", {"remove 1-2"}},
      {"ac", "abxc", {"insert 1-2"}},
      {"", "ab", {"insert 0-1"}},
      {"ab", "", {"remove 0-1"}},
      {"abc", "cab", {"move 2->0"}},
      {"abcd", "dcba", {"move 3->0", "move 3->1", "move 3->2"}},
      {"abcd", "dxBa", {"remove 2-2", "move 2->0", "insert 1-1", "move 3->2", "change 2-2"}},
      // Equal keys pair in order: the second "a" goes, then the one left changes.
      {"aab", "Ab", {"remove 1-1", "change 0-0"}},
      {"ab", "aab", {"insert 1-1"}},
  };
  for (const Case &c : cases) {
    Letters model;
    model.set(c.before);
    // Attached after the first set, so the filling of the model is not among the reports.
    test::ModelSignals reports(&model);
    model.set(c.after);
    EXPECT_EQ(model.text(), c.after) << c.before.toStdString() << " -> " << c.after.toStdString();
    EXPECT_EQ(reports.take(), c.reports) << c.before.toStdString() << " -> " << c.after.toStdString();
  }
}

} // namespace
} // namespace ostrel
