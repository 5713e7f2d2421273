#include "app/page/board/task_table.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/formatters.h"

#include <QSet>

#include <algorithm>

namespace ostrel {

CardFace CardFace::of(const TaskCard &card, const Clock &clock) {
  const auto *stored = dynamic_cast<const TaskView *>(card.get());
  CardFace face;
  face.taskId = card->id.value_or(QString());
  face.projectId = card->project_id;
  face.status = card->status;
  face.title = card->title;
  face.finished = card->isTerminal();
  face.stored = stored != nullptr;
  face.unsynced = stored && !stored->project_order;
  face.unreadComments = card->unreadComments;
  face.totalComments = card->totalComments;
  face.neverOpened = card->neverOpened;
  face.unreadMention = card->unreadMention;
  if (card->deadline) {
    face.deadlineText =
        pick(QStringLiteral("До "), QStringLiteral("To ")) + formatDateTime(*card->deadline, true);
    face.deadlineLook = face.finished                   ? QStringLiteral("finished")
                        : card->hasDeadlineToday(clock) ? QStringLiteral("due")
                                                        : QStringLiteral("later");
  }
  return face;
}

bool acceptsDrop(const TaskCard &card, const QString &cellProjectId) {
  return card && card->project_id == cellProjectId && dynamic_cast<const TaskView *>(card.get());
}

TaskCellModel::TaskCellModel(QString projectId, std::optional<QString> performerId, QString status,
                             QObject *parent)
    : QAbstractListModel(parent), m_projectId(std::move(projectId)), m_performerId(std::move(performerId)),
      m_status(std::move(status)) {}

void TaskCellModel::setCards(QList<CardFace> cards) {
  if (cards == m_cards)
    return;
  const bool countChanges = cards.size() != m_cards.size();
  beginResetModel();
  m_cards = std::move(cards);
  ++m_rebuilds;
  endResetModel();
  if (countChanges)
    emit countChanged();
}

int TaskCellModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_cards.size());
}

QVariant TaskCellModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_cards.size() || role != CardRole)
    return {};
  return QVariant::fromValue(m_cards.at(index.row()));
}

QHash<int, QByteArray> TaskCellModel::roleNames() const {
  return {{CardRole, "card"}};
}

namespace {

QStringList statusTitles(const QStringList &statuses) {
  QStringList titles;
  for (const QString &status : statuses)
    titles << localizedStatus(status);
  return titles;
}

QList<CardFace> facesOf(const QList<TaskCard> &cards, const Clock &clock) {
  QList<CardFace> faces;
  faces.reserve(cards.size());
  for (const TaskCard &card : cards)
    faces.append(CardFace::of(card, clock));
  return faces;
}

QString projectKeyOf(const BoardState &board, const QString &projectId) {
  for (const ProjectView &project : board.projects()) {
    if (project.id == projectId)
      return project.data.key;
  }
  return {};
}

QString projectNameOf(const BoardState &board, const QString &projectId) {
  for (const ProjectView &project : board.projects()) {
    if (project.id == projectId)
      return project.data.name;
  }
  return {};
}

} // namespace

TaskTableModel::TaskTableModel(QStringList statuses, bool rowsPerPerformer, QObject *parent)
    : QAbstractListModel(parent), m_statuses(std::move(statuses)), m_rowsPerPerformer(rowsPerPerformer) {}

TaskTableModel::~TaskTableModel() = default;

QStringList TaskTableModel::headers() const {
  return statusTitles(m_statuses);
}

void TaskTableModel::update(const BoardState &board, const Clock &clock) {
  struct Wanted {
    QString projectId;
    std::optional<QString> performerId;
    QString label;
    bool labelEnabled = false;
  };
  std::vector<Wanted> wanted;
  const bool severalProjects = board.projects().size() >= 2;
  if (m_rowsPerPerformer) {
    const QList<ProjectPerformer> performers = board.getPerformers();
    QSet<QString> users;
    for (const ProjectPerformer &performer : performers)
      users.insert(performer.user ? performer.user->id : QString());
    const bool nameUsers = board.projects().size() == 1 || users.size() > 1;
    const auto label = [&](const QString &projectId, const std::optional<OstrelUser> &user) {
      QString text = severalProjects ? projectNameOf(board, projectId) : QString();
      if (nameUsers) {
        if (!text.isEmpty())
          text += QStringLiteral(" - ");
        text += user ? displayName(*user)
                     : pick(QStringLiteral("Без исполнителя"), QStringLiteral("No executor"));
      }
      return text;
    };
    for (const ProjectPerformer &performer : performers) {
      wanted.push_back(Wanted{performer.project_id,
                              performer.user ? std::optional(performer.user->id) : std::nullopt,
                              label(performer.project_id, performer.user), severalProjects});
    }
    if (board.projects().size() == 1) {
      const QString projectId = board.projects().first().id;
      wanted.push_back(Wanted{projectId, std::nullopt, label(projectId, std::nullopt), false});
    }
  } else if (!board.projects().isEmpty()) {
    wanted.push_back(Wanted{board.projects().first().id, std::nullopt, QString(), false});
  }

  const auto cardsOf = [&](const Wanted &row, const QString &status) {
    if (!m_rowsPerPerformer)
      return board.getFilterTasks(status);
    return board.getUserTasks(row.projectId, row.performerId, status);
  };

  bool sameRows = wanted.size() == m_rows.size();
  for (size_t i = 0; sameRows && i < wanted.size(); ++i)
    sameRows = wanted[i].projectId == m_rows[i].projectId && wanted[i].performerId == m_rows[i].performerId;
  if (!sameRows) {
    beginResetModel();
    m_rows.clear();
    for (const Wanted &want : wanted) {
      Row row{want.projectId,    projectKeyOf(board, want.projectId),
              want.performerId,  want.label,
              want.labelEnabled, {}};
      for (const QString &status : m_statuses) {
        auto cell = std::make_unique<TaskCellModel>(want.projectId, want.performerId, status);
        cell->setCards(facesOf(cardsOf(want, status), clock));
        row.cells.push_back(std::move(cell));
      }
      m_rows.push_back(std::move(row));
    }
    endResetModel();
  } else {
    for (size_t i = 0; i < wanted.size(); ++i) {
      Row &row = m_rows[i];
      for (qsizetype column = 0; column < m_statuses.size(); ++column)
        row.cells[size_t(column)]->setCards(facesOf(cardsOf(wanted[i], m_statuses.at(column)), clock));
      if (row.label != wanted[i].label || row.labelEnabled != wanted[i].labelEnabled) {
        row.label = wanted[i].label;
        row.labelEnabled = wanted[i].labelEnabled;
        emit dataChanged(index(int(i)), index(int(i)), {LabelRole, LabelEnabledRole});
      }
    }
  }
  emit headersChanged();
}

int TaskTableModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TaskTableModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= m_rows.size())
    return {};
  const Row &row = m_rows[size_t(index.row())];
  switch (role) {
  case LabelRole:
    return row.label;
  case LabelEnabledRole:
    return row.labelEnabled;
  case ProjectKeyRole:
    return row.projectKey;
  case ProjectIdRole:
    return row.projectId;
  case CellsRole: {
    QVariantList cells;
    for (const auto &cell : row.cells)
      cells.append(QVariant::fromValue(static_cast<QObject *>(cell.get())));
    return cells;
  }
  default:
    return {};
  }
}

QHash<int, QByteArray> TaskTableModel::roleNames() const {
  return {{LabelRole, "label"},
          {LabelEnabledRole, "labelEnabled"},
          {ProjectKeyRole, "projectKey"},
          {ProjectIdRole, "projectId"},
          {CellsRole, "cells"}};
}

ArchiveRowsModel::ArchiveRowsModel(QObject *parent) : QAbstractListModel(parent) {}

QStringList ArchiveRowsModel::headers() const {
  return statusTitles(kArchiveStatuses);
}

void ArchiveRowsModel::update(const BoardState &board, const Clock &clock) {
  QList<QList<CardFace>> columns;
  for (const QString &status : kArchiveStatuses)
    columns.append(facesOf(board.getFilterTasks(status), clock));
  if (columns != m_columns) {
    beginResetModel();
    m_columns = std::move(columns);
    endResetModel();
  }
  emit headersChanged();
}

QList<int> ArchiveRowsModel::rowCounts(int row) const {
  QList<int> counts;
  for (const QList<CardFace> &column : m_columns)
    counts.append(int(
        std::clamp<qsizetype>(column.size() - qsizetype(row - 1) * kArchiveRowCards, 0, kArchiveRowCards)));
  return counts;
}

int ArchiveRowsModel::rowCount(const QModelIndex &parent) const {
  if (parent.isValid())
    return 0;
  qsizetype longest = 0;
  for (const QList<CardFace> &column : m_columns)
    longest = std::max(longest, column.size());
  return 1 + int((longest + kArchiveRowCards - 1) / kArchiveRowCards);
}

QVariant ArchiveRowsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  if (role == HeaderRole)
    return index.row() == 0;
  if (role != ColumnsRole || index.row() == 0)
    return {};
  const qsizetype first = qsizetype(index.row() - 1) * kArchiveRowCards;
  QVariantList columns;
  for (const QList<CardFace> &column : m_columns) {
    QVariantList cards;
    for (qsizetype i = first; i < std::min(column.size(), first + kArchiveRowCards); ++i)
      cards.append(QVariant::fromValue(column.at(i)));
    columns.append(QVariant(cards));
  }
  return columns;
}

QHash<int, QByteArray> ArchiveRowsModel::roleNames() const {
  return {{HeaderRole, "header"}, {ColumnsRole, "columns"}};
}

} // namespace ostrel
