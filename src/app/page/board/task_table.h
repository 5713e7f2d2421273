#pragma once

#include "app/kit/keyed_list_model.h"
#include "platform/clock.h"
#include "shared/model/board_state.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// The working pane's columns, the lower pane's and the archive's.
inline const QStringList kWorkingStatuses{QStringLiteral("open"), QStringLiteral("in_progress"),
                                          QStringLiteral("solved")};
inline const QStringList kLowerStatuses{QStringLiteral("need_info"), QStringLiteral("backlog"),
                                        QStringLiteral("idea")};
inline const QStringList kArchiveStatuses{QStringLiteral("closed"), QStringLiteral("declined")};
// The archive builds its rows of this many cards per column as they scroll in.
inline constexpr int kArchiveRowCards = 30;

// One card as its cell draws it.
struct CardFace {
  Q_GADGET
  Q_PROPERTY(QString taskId MEMBER taskId)
  Q_PROPERTY(QString projectId MEMBER projectId)
  Q_PROPERTY(QString status MEMBER status)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString deadlineText MEMBER deadlineText)
  Q_PROPERTY(QString deadlineLook MEMBER deadlineLook)
  Q_PROPERTY(bool finished MEMBER finished)
  Q_PROPERTY(bool unsynced MEMBER unsynced)
  Q_PROPERTY(bool stored MEMBER stored)
  Q_PROPERTY(int unreadComments MEMBER unreadComments)
  Q_PROPERTY(int totalComments MEMBER totalComments)
  Q_PROPERTY(bool neverOpened MEMBER neverOpened)
  Q_PROPERTY(bool unreadMention MEMBER unreadMention)

public:
  // Empty on the card of a task the board is still creating.
  QString taskId;
  QString projectId;
  QString status;
  QString title;
  // "До " / "To " and the deadline; empty without one.
  QString deadlineText;
  // The deadline's colour: "finished" (terminal text), "due" (accent: not later than now) or
  // "later" (tertiary); empty without a deadline.
  QString deadlineLook;
  // Solved, closed or declined.
  bool finished = false;
  // A stored task the service has not numbered yet.
  bool unsynced = false;
  // A stored task: it can be tapped and dragged; the card of a task being created cannot.
  bool stored = false;
  int unreadComments = 0;
  int totalComments = 0;
  bool neverOpened = false;
  bool unreadMention = false;

  static CardFace of(const TaskCard &card, const Clock &clock);
  bool operator==(const CardFace &) const = default;
};

// A drop of `card` on a cell of `cellProjectId` is taken: the same project, and a stored task.
bool acceptsDrop(const TaskCard &card, const QString &cellProjectId);

// One cell of the grid: the cards of one project, performer and status, in the board's order.
// It keeps its cards until they change, and then reports only the cards that differ, so a drop
// rebuilds only the cells it touches and a changed card only its own delegate.
class TaskCellModel : public KeyedListModel {
  Q_OBJECT
  Q_PROPERTY(QString status READ status CONSTANT)
  Q_PROPERTY(QString projectId READ projectId CONSTANT)
  // Empty in the lower pane and in the row without a performer.
  Q_PROPERTY(QString performerId READ performerId CONSTANT)
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  enum Role { CardRole = Qt::UserRole + 1 };

  TaskCellModel(QString projectId, std::optional<QString> performerId, QString status,
                QObject *parent = nullptr);

  QString status() const { return m_status; }
  QString projectId() const { return m_projectId; }
  QString performerId() const { return m_performerId.value_or(QString()); }
  const std::optional<QString> &performer() const { return m_performerId; }
  int count() const { return int(m_cards.size()); }
  const QList<CardFace> &cards() const { return m_cards; }
  // How often the cell's cards changed.
  int rebuilds() const { return m_rebuilds; }

  // Changes only the cards that differ.
  void setCards(const QList<CardFace> &cards);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void countChanged();

private:
  QString m_projectId;
  std::optional<QString> m_performerId;
  QString m_status;
  QList<CardFace> m_cards;
  int m_rebuilds = 0;
};

// The grid of a board's pane: rows per performer (the working pane) or one row (the lower
// pane), one cell per status. A row that stays keeps its cells.
class TaskTableModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the board's holder")
  Q_PROPERTY(QStringList headers READ headers NOTIFY headersChanged)

public:
  enum Role { LabelRole = Qt::UserRole + 1, LabelEnabledRole, ProjectKeyRole, ProjectIdRole, CellsRole };

  TaskTableModel(QStringList statuses, bool rowsPerPerformer, QObject *parent = nullptr);
  ~TaskTableModel() override;

  // The rows and cells as the board holds them now; the labels in the current language.
  void update(const BoardState &board, const Clock &clock);

  QStringList headers() const;
  QString label(int row) const { return m_rows.at(row).label; }
  bool labelEnabled(int row) const { return m_rows.at(row).labelEnabled; }
  TaskCellModel *cell(int row, int column) const { return m_rows.at(row).cells.at(column).get(); }
  int columns() const { return int(m_statuses.size()); }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void headersChanged();

private:
  struct Row {
    QString projectId;
    QString projectKey;
    std::optional<QString> performerId;
    QString label;
    bool labelEnabled = false;
    std::vector<std::unique_ptr<TaskCellModel>> cells;
  };

  QStringList m_statuses;
  bool m_rowsPerPerformer;
  std::vector<Row> m_rows;
  QStringList m_headers;
};

// The archive's rows, built as they scroll in: the header, then rows of up to 30 cards per
// column, 1 + ceil(m / 30) items for a longest column of m cards. Each row's part of a column
// is a cell of its own, so a changed card rebuilds only its own delegate.
class ArchiveRowsModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the board's holder")
  Q_PROPERTY(QStringList headers READ headers NOTIFY headersChanged)

public:
  enum Role { HeaderRole = Qt::UserRole + 1, ColumnsRole };

  explicit ArchiveRowsModel(QObject *parent = nullptr);
  ~ArchiveRowsModel() override;

  void update(const BoardState &board, const Clock &clock);

  QStringList headers() const;
  // The cards of row `row` (from 1) in each column: how many per column.
  QList<int> rowCounts(int row) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void headersChanged();

private:
  // One row of cards: the header's row has no cells.
  struct Row {
    int number = 0;
    std::vector<std::unique_ptr<TaskCellModel>> cells;
  };

  std::vector<Row> m_rows;
  QStringList m_headers;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::CardFace)
