#pragma once

#include "app/kit/keyed_list_model.h"
#include "app/utils/formatters.h"
#include "shared/model/views.h"
#include "shared/replica/unread_counters.h"

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

class LocalOstrel;

// One project as its row shows it: key, name, the last activity's label and the badges.
struct ProjectListRow {
  QString id;
  QString key;
  QString name;
  // Empty for a project without a last activity time.
  QString timeLabel;
  int unread = 0;
  int mentions = 0;

  bool operator==(const ProjectListRow &) const = default;
};

// The rows of a loaded list, in its order: time labels against `nowMs` in the app's language,
// the unread and mention counts from `api` (both 0 without one).
QList<ProjectListRow> projectListRows(const QList<ProjectView> &projects, LocalOstrel *api, qint64 nowMs);
// The labels of the rows' last activity against `nowMs` in the app's language.
ActivityLabels projectActivityLabels(qint64 nowMs);
// One project's row with its unread figures.
ProjectListRow projectListRow(const ProjectView &project, const ActivityLabels &labels,
                              const ProjectUnread &unread);

// The project rows for the list view; a load changes only the rows that differ.
class ProjectRowsModel : public KeyedListModel {
  Q_OBJECT
  QML_ANONYMOUS

public:
  enum Role { IdRole = Qt::UserRole + 1, KeyRole, NameRole, TimeLabelRole, UnreadRole, MentionsRole };

  using KeyedListModel::KeyedListModel;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const QList<ProjectListRow> &rows() const { return m_rows; }
  void setRows(const QList<ProjectListRow> &rows);

private:
  QList<ProjectListRow> m_rows;
};

} // namespace ostrel
