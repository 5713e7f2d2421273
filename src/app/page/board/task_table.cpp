/*
 * Turns a BoardState into the list models behind the board grid and the archive. Both update()
 * methods work out the rows they want, match them to the present ones by key through changeRows,
 * and fill each row's TaskCellModel objects with CardFace values made from the cards. A row that
 * stays keeps its cell objects, so a changed card is announced by its cell and not by the table.
 * The models keep no board, so an edit to it shows here only after another update().
 */
#include "app/page/board/task_table.h"

#include "app/l10n/app_localizations.h"
#include "app/utils/formatters.h"

#include <QSet>

#include <algorithm>

namespace ostrel {

// Copies what a card shows, so later edits of the task need a new face to be seen. The card must
// not be null.
CardFace CardFace::of(const TaskCard &card, const Clock &clock) {
  const auto *stored = dynamic_cast<const TaskView *>(card.get());
  CardFace face;
  face.taskId = card->id.value_or(QString());
  face.projectId = card->project_id;
  face.status = card->status;
  face.title = card->title;
  face.finished = card->isTerminal();
  face.stored = stored != nullptr;
  // Only a TaskView can be unsynced, namely while it has no project_order; a card of another type
  // gets false both here and in stored.
  face.unsynced = stored && !stored->project_order;
  face.unreadComments = card->unreadComments;
  face.totalComments = card->totalComments;
  face.neverOpened = card->neverOpened;
  face.unreadMention = card->unreadMention;
  if (card->deadline) {
    face.deadlineText =
        pick(QStringLiteral("До "), QStringLiteral("To ")) + formatDateTime(*card->deadline, true);
    // Finished is tested first, so a finished task with a deadline today looks finished and not
    // due. Without a deadline both deadline fields keep their defaults.
    face.deadlineLook = face.finished                   ? QStringLiteral("finished")
                        : card->hasDeadlineToday(clock) ? QStringLiteral("due")
                                                        : QStringLiteral("later");
  }
  return face;
}

// The null test must stay first, as the other two dereference the card. A card moves only between
// cells of its own project, and only when it is a TaskView.
bool acceptsDrop(const TaskCard &card, const QString &cellProjectId) {
  return card && card->project_id == cellProjectId && dynamic_cast<const TaskView *>(card.get());
}

TaskCellModel::TaskCellModel(QString projectId, std::optional<QString> performerId, QString status,
                             QObject *parent)
    : KeyedListModel(parent), m_projectId(std::move(projectId)), m_performerId(std::move(performerId)),
      m_status(std::move(status)) {}

void TaskCellModel::setCards(const QList<CardFace> &cards) {
  // Taken before changeRows rewrites m_cards. Swapping one card for another raises m_rebuilds but
  // leaves the size, and so countChanged, alone; an equal list does neither.
  const qsizetype before = m_cards.size();
  if (!changeRows(m_cards, cards, [](const CardFace &card) { return card.taskId; }))
    return;
  ++m_rebuilds;
  if (m_cards.size() != before)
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

// The key of a grid row: its project and performer, none told apart from an empty id.
QString gridRowKey(const QString &projectId, const std::optional<QString> &performerId) {
  // The sign keeps the two cases apart: in project p1 an empty performer id gives "p1\n+", no
  // performer gives "p1\n-".
  return projectId + (performerId ? QStringLiteral("\n+") + *performerId : QStringLiteral("\n-"));
}

QString projectNameOf(const BoardState &board, const QString &projectId) {
  for (const ProjectView &project : board.projects()) {
    if (project.id == projectId)
      return project.data.name;
  }
  return {};
}

// The cells as QML's list of objects.
QVariantList cellList(const std::vector<std::unique_ptr<TaskCellModel>> &cells) {
  QVariantList list;
  // The variants carry bare pointers while the row goes on owning the cells, so they are good only
  // as long as the row lives.
  for (const auto &cell : cells)
    list.append(QVariant::fromValue(static_cast<QObject *>(cell.get())));
  return list;
}

// Whether `headers` differ from the last announced, which they become: the header rows'
// delegates are made again only when their texts change.
bool headersChange(QStringList &announced, QStringList headers) {
  if (headers == announced)
    return false;
  announced = std::move(headers);
  return true;
}

} // namespace

TaskTableModel::TaskTableModel(QStringList statuses, bool rowsPerPerformer, QObject *parent)
    : KeyedListModel(parent), m_statuses(std::move(statuses)), m_rowsPerPerformer(rowsPerPerformer) {}

TaskTableModel::~TaskTableModel() = default;

QStringList TaskTableModel::headers() const {
  return statusTitles(m_statuses);
}

// Rows are first described as Wanted values in display order, then merged into m_rows. The board
// is read again in full on each call.
void TaskTableModel::update(const BoardState &board, const Clock &clock) {
  struct Wanted {
    QString projectId;
    std::optional<QString> performerId;
    QString label;
    bool labelEnabled = false;
  };
  QList<Wanted> wanted;
  const bool severalProjects = board.projects().size() >= 2;
  if (m_rowsPerPerformer) {
    const QList<ProjectPerformer> performers = board.getPerformers();
    QSet<QString> users;
    // A performer entry without a user counts as one more distinct value, the empty id.
    for (const ProjectPerformer &performer : performers)
      users.insert(performer.user ? performer.user->id : QString());
    // With several projects that share one single user, the name would repeat on every row, so the
    // label is the project's name alone. Two users in projects Site and Shop give labels such as
    // "Site - Anna".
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
      wanted.append(Wanted{performer.project_id,
                           performer.user ? std::optional(performer.user->id) : std::nullopt,
                           label(performer.project_id, performer.user), severalProjects});
    }
    // A single project gets a closing row without a performer, which gives its unassigned tasks a
    // place even when there are none yet.
    if (board.projects().size() == 1) {
      const QString projectId = board.projects().first().id;
      wanted.append(Wanted{projectId, std::nullopt, label(projectId, std::nullopt), false});
    }
  } else if (!board.projects().isEmpty()) {
    // The table without performer rows has one row at most, and none when the board has no
    // projects.
    wanted.append(Wanted{board.projects().first().id, std::nullopt, QString(), false});
  }

  const auto cardsOf = [&](const Wanted &row, const QString &status) {
    // Here the row's project and performer are ignored: the cell takes the whole board's tasks of
    // that status.
    if (!m_rowsPerPerformer)
      return board.getFilterTasks(status);
    return board.getUserTasks(row.projectId, row.performerId, status);
  };

  const auto setCells = [&](Row &row, const Wanted &want) {
    // Cells stand in the order of m_statuses, so a row needs one cell per status before this runs.
    for (qsizetype column = 0; column < m_statuses.size(); ++column)
      row.cells[size_t(column)]->setCards(facesOf(cardsOf(want, m_statuses.at(column)), clock));
  };
  changeRows(
      m_rows, wanted, [](const Row &row) { return gridRowKey(row.projectId, row.performerId); },
      [](const Wanted &want) { return gridRowKey(want.projectId, want.performerId); },
      [&](const Wanted &want) {
        Row row{want.projectId,    projectKeyOf(board, want.projectId),
                want.performerId,  want.label,
                want.labelEnabled, {}};
        for (const QString &status : m_statuses)
          row.cells.push_back(std::make_unique<TaskCellModel>(want.projectId, want.performerId, status));
        setCells(row, want);
        return row;
      },
      [&](Row &row, const Wanted &want) {
        // Cards are refreshed before the comparison below, because they may change while the row's
        // own texts do not. The result reports only the row's own roles; the project id is part of
        // the key and cannot differ here.
        setCells(row, want);
        const QString key = projectKeyOf(board, want.projectId);
        if (row.label == want.label && row.labelEnabled == want.labelEnabled && row.projectKey == key)
          return false;
        row.label = want.label;
        row.labelEnabled = want.labelEnabled;
        row.projectKey = key;
        return true;
      },
      {LabelRole, LabelEnabledRole, ProjectKeyRole});
  // Titles are made in the current language, so after a language change the next update()
  // announces them.
  if (headersChange(m_headers, headers()))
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
  case CellsRole:
    return cellList(row.cells);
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

ArchiveRowsModel::ArchiveRowsModel(QObject *parent) : KeyedListModel(parent) {
  // Gives the model a row before its first update().
  m_rows.push_back(Row{});
}

ArchiveRowsModel::~ArchiveRowsModel() = default;

QStringList ArchiveRowsModel::headers() const {
  return statusTitles(kArchiveStatuses);
}

void ArchiveRowsModel::update(const BoardState &board, const Clock &clock) {
  QList<QList<CardFace>> columns;
  qsizetype longest = 0;
  for (const QString &status : kArchiveStatuses) {
    columns.append(facesOf(board.getFilterTasks(status), clock));
    longest = std::max(longest, columns.last().size());
  }
  QList<int> numbers;
  // Row 0 is the header, and the card rows follow, their count rounded up. If kArchiveRowCards
  // were 4, a longest column of 9 would give (9 + 3) / 4 = 3, so numbers 0 to 3; empty columns
  // leave only 0.
  for (int number = 0; number <= int((longest + kArchiveRowCards - 1) / kArchiveRowCards); ++number)
    numbers.append(number);
  const auto setCells = [&](Row &row) {
    for (size_t column = 0; column < row.cells.size(); ++column)
      row.cells[column]->setCards(
          columns.at(qsizetype(column)).mid(qsizetype(row.number - 1) * kArchiveRowCards, kArchiveRowCards));
  };
  const auto key = [](int number) { return QString::number(number); };
  changeRows(
      m_rows, numbers, [&](const Row &row) { return key(row.number); }, key,
      [&](int number) {
        Row row{number, {}};
        for (const QString &status : kArchiveStatuses)
          row.cells.push_back(std::make_unique<TaskCellModel>(QString(), std::nullopt, status));
        setCells(row);
        return row;
      },
      [&](Row &row, int) {
        // The header's number would give a negative start, and it has no cards to show.
        if (row.number > 0)
          setCells(row);
        // The number is the key and the cell objects stay, so a kept row has nothing of its own to
        // announce.
        return false;
      });
  if (headersChange(m_headers, headers()))
    emit headersChanged();
}

// The row must be below rowCount(). Counts follow the order of the row's cells.
QList<int> ArchiveRowsModel::rowCounts(int row) const {
  QList<int> counts;
  for (const auto &cell : m_rows.at(size_t(row)).cells)
    counts.append(cell->count());
  return counts;
}

int ArchiveRowsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ArchiveRowsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= m_rows.size())
    return {};
  const Row &row = m_rows[size_t(index.row())];
  if (role == HeaderRole)
    return row.number == 0;
  if (role != ColumnsRole)
    return {};
  return cellList(row.cells);
}

QHash<int, QByteArray> ArchiveRowsModel::roleNames() const {
  return {{HeaderRole, "header"}, {ColumnsRole, "columns"}};
}

} // namespace ostrel
