/*
 * Turns loaded projects into list rows and serves them to a QML view by role. A single set of time
 * labels and a single unread query cover a whole list, and each project is then joined with its
 * figures by id. The model keeps the finished rows and takes a new list through a keyed
 * comparison, so the work of building rows stays outside it.
 */
#include "app/page/projects/project_rows.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/formatters.h"
#include "shared/local_ostrel.h"

namespace ostrel {

// The words are picked when the labels are built, so a change of language needs new labels and new
// rows. The weekday list starts on Monday and splits into seven names.
ActivityLabels projectActivityLabels(qint64 nowMs) {
  return ActivityLabels(
      nowMs, pick(QStringLiteral("вчера"), QStringLiteral("yesterday")),
      pick(QStringLiteral("пн,вт,ср,чт,пт,сб,вс"), QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su")).split(u','));
}

ProjectListRow projectListRow(const ProjectView &project, const ActivityLabels &labels,
                              const ProjectUnread &unread) {
  ProjectListRow row{.id = project.id, .key = project.data.key, .name = project.data.name};
  if (project.lastActivityMs)
    row.timeLabel = labels.of(*project.lastActivityMs);
  row.unread = unread.tasks;
  row.mentions = unread.mentions;
  return row;
}

QList<ProjectListRow> projectListRows(const QList<ProjectView> &projects, LocalOstrel *api, qint64 nowMs) {
  const ActivityLabels labels = projectActivityLabels(nowMs);
  QHash<QString, ProjectUnread> unread;
  // Without an api the hash stays empty, and the lookup by id below then yields a default
  // ProjectUnread for each project.
  if (api) {
    QStringList ids;
    for (const ProjectView &project : projects)
      ids.append(project.id);
    unread = api->unreadOfProjects(ids);
  }
  QList<ProjectListRow> rows;
  rows.reserve(projects.size());
  for (const ProjectView &project : projects)
    rows.append(projectListRow(project, labels, unread.value(project.id)));
  return rows;
}

int ProjectRowsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ProjectRowsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size())
    return {};
  const ProjectListRow &row = m_rows.at(index.row());
  switch (role) {
  case IdRole:
    return row.id;
  case KeyRole:
    return row.key;
  case NameRole:
    return row.name;
  case TimeLabelRole:
    return row.timeLabel;
  case UnreadRole:
    return row.unread;
  case MentionsRole:
    return row.mentions;
  default:
    return {};
  }
}

QHash<int, QByteArray> ProjectRowsModel::roleNames() const {
  return {{IdRole, "projectId"},        {KeyRole, "projectKey"}, {NameRole, "name"},
          {TimeLabelRole, "timeLabel"}, {UnreadRole, "unread"},  {MentionsRole, "mentions"}};
}

// Rows are matched by project id, so a project with a new name or badge is still the same row.
void ProjectRowsModel::setRows(const QList<ProjectListRow> &rows) {
  changeRows(m_rows, rows, [](const ProjectListRow &row) { return row.id; });
}

} // namespace ostrel
