#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QList>
#include <QString>

namespace ostrel::test {

// What a list model reported, in order, as short texts: "reset", "insert 2-3", "remove 0-0",
// "move 4->1", "change 2-2"; a model tester checks alongside that the reports agree with the
// rows.
class ModelSignals {
public:
  explicit ModelSignals(QAbstractItemModel *model)
      : m_tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal) {
    QObject::connect(model, &QAbstractItemModel::modelReset, &m_context,
                     [this] { m_reports << QStringLiteral("reset"); });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_context,
                     [this](const QModelIndex &, int first, int last) {
                       m_reports << QStringLiteral("insert %1-%2").arg(first).arg(last);
                     });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_context,
                     [this](const QModelIndex &, int first, int last) {
                       m_reports << QStringLiteral("remove %1-%2").arg(first).arg(last);
                     });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, &m_context,
                     [this](const QModelIndex &, int first, int, const QModelIndex &, int to) {
                       m_reports << QStringLiteral("move %1->%2").arg(first).arg(to);
                     });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &m_context,
                     [this](const QModelIndex &from, const QModelIndex &to) {
                       m_reports << QStringLiteral("change %1-%2").arg(from.row()).arg(to.row());
                     });
  }

  // The reports since the last call.
  QStringList take() { return std::exchange(m_reports, {}); }

private:
  QAbstractItemModelTester m_tester;
  QObject m_context;
  QStringList m_reports;
};

} // namespace ostrel::test
