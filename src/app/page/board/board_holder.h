#pragma once

#include "app/kit/alert_if_fail.h"
#include "app/kit/dialog_seam.h"
#include "app/kit/feedback.h"
#include "app/kit/once_per_turn.h"
#include "app/kit/screen_holder.h"
#include "app/live/live_messages.h"
#include "app/page/board/board_view_state.h"
#include "app/page/board/task_table.h"
#include "app/page/task/new_task_holder.h"
#include "app/page/task/view_task_holder.h"
#include "platform/clock.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AttachmentStore;
class LocalMode;
class LocalOstrel;
class Replica;

// The quiet time after the last replica change before the board loads again.
inline constexpr std::chrono::milliseconds kBoardReloadDelay{500};

// The in-app events that reload a board.
inline const QStringList kBoardEventTypes{QStringLiteral("new_task"), QStringLiteral("edit_task"),
                                          QStringLiteral("task_status_update"),
                                          QStringLiteral("project_participant")};

// The dialogs the board opens through the dialog seam.
inline const QUrl kTaskViewDialog{QStringLiteral("qrc:/Ostrel/App/page/board/qml/TaskViewDialog.qml")};
inline const QUrl kTaskEditorDialog{QStringLiteral("qrc:/Ostrel/App/page/board/qml/TaskEditorDialog.qml")};

// What the board reads and where it goes; every reference outlives the holder.
struct BoardParts {
  LocalMode &localMode;
  // The data API object for the next call.
  std::function<OstrelApi &()> api;
  Feedback &feedback;
  // Null: the holder's own seam over the page it lives in.
  DialogSeam *dialogs = nullptr;
  // An in-app path from the root navigator.
  std::function<void(const QString &path, bool replace)> navigate;
  std::function<void(const QList<AttachmentView> &attachments, const QString &taskId)> bindTask;
  std::function<void(const QString &taskId, const QSet<QString> &keptIds)> unlistFromTask;
  std::function<MessageSubscription(QStringList types, std::function<void(const NotificationMessageData &)>)>
      subscribeMessages;
  // The key that makes a new task's two attempts one task.
  std::function<QString()> idempotencyKey;
  // Where console lines go.
  std::function<void(const QString &line)> console;
  std::chrono::milliseconds reloadDelay = kBoardReloadDelay;
  const Clock &clock = Clock::system();
  // The task dialogs' own needs; a missing one does nothing.
  std::function<void(const QString &text)> copyToClipboard;
  std::function<QCoro::Task<>(AttachmentView)> openAttachment;
  std::function<QCoro::Task<std::optional<AttachmentOutboxRow>>(QString path)> addAttachment;
  std::function<AttachmentStore *()> attachmentStore;
  AttachmentPicker *picker = nullptr;
};

// The state behind the board and archive screens: one board (a project's board or archive,
// the personal board, or the bots' board) kept current from the replica's changes and the
// in-app events, with optimistic status changes and saves, the task view and editor opened
// through the dialog seam, and the screen's small state (the lower pane's weight, the search
// panel, a drag in progress).
class BoardHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  // The route's key: a project key or a task key; empty for the personal and bots boards.
  Q_PROPERTY(QString key READ key WRITE setKey NOTIFY stateChanged)
  Q_PROPERTY(QString commentId READ commentId WRITE setCommentId)
  Q_PROPERTY(QString projectId READ projectId WRITE setProjectId)
  Q_PROPERTY(bool archive READ archive WRITE setArchive)
  Q_PROPERTY(bool bots READ bots WRITE setBots)
  // "board", "chooser", "error" or "loading".
  Q_PROPERTY(QString shown READ shown NOTIFY stateChanged)
  Q_PROPERTY(double lowerPaneWeight READ lowerPaneWeight NOTIFY stateChanged)
  Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY stateChanged)
  Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
  Q_PROPERTY(QString title READ title NOTIFY stateChanged)
  Q_PROPERTY(QString participantsText READ participantsText NOTIFY stateChanged)
  // "lead", "employee" or empty: what a tap on the title opens.
  Q_PROPERTY(QString viewerRole READ viewerRole NOTIFY stateChanged)
  Q_PROPERTY(QString boardProjectId READ boardProjectId NOTIFY stateChanged)
  Q_PROPERTY(QString boardProjectKey READ boardProjectKey NOTIFY stateChanged)
  Q_PROPERTY(int archiveUnread READ archiveUnread NOTIFY stateChanged)
  Q_PROPERTY(QString chooserPrompt READ chooserPrompt NOTIFY stateChanged)
  Q_PROPERTY(QVariantList candidates READ candidates NOTIFY stateChanged)
  Q_PROPERTY(ostrel::TaskTableModel *working READ working CONSTANT)
  Q_PROPERTY(ostrel::TaskTableModel *lower READ lower CONSTANT)
  Q_PROPERTY(ostrel::ArchiveRowsModel *archiveRows READ archiveRows CONSTANT)
  // The editor open now has changes.
  Q_PROPERTY(bool editorDirty READ editorDirty NOTIFY editorStateChanged)

public:
  // QML's: over the app's local mode, data API, overlay, navigator and attachments.
  explicit BoardHolder(QObject *parent = nullptr);
  explicit BoardHolder(BoardParts parts, QObject *parent = nullptr);
  ~BoardHolder() override;

  QString key() const { return m_key.value_or(QString()); }
  void setKey(const QString &key);
  QString commentId() const { return m_commentId.value_or(QString()); }
  void setCommentId(const QString &id);
  QString projectId() const { return m_projectId.value_or(QString()); }
  void setProjectId(const QString &id);
  bool archive() const { return m_archive; }
  void setArchive(bool archive) { m_archive = archive; }
  bool bots() const { return m_bots; }
  void setBots(bool bots) { m_bots = bots; }
  // A board from a source replaces every other way of loading.
  void setSource(std::function<QCoro::Task<BoardState>()> source) { m_source = std::move(source); }

  const BoardViewState &state() const { return m_state; }
  QString shown() const;
  double lowerPaneWeight() const { return m_state.lowerPaneWeight; }
  bool searchOpen() const { return m_state.searchOpen; }
  bool dragging() const { return m_dragging; }
  QString title() const;
  QString participantsText() const;
  QString viewerRole() const;
  QString boardProjectId() const;
  QString boardProjectKey() const;
  int archiveUnread() const;
  QString chooserPrompt() const;
  QVariantList candidates() const;
  TaskTableModel *working() { return &m_working; }
  TaskTableModel *lower() { return &m_lower; }
  ArchiveRowsModel *archiveRows() { return &m_archiveRows; }
  bool editorDirty() const { return m_editor && m_editor->dirty; }

  // The screen is built: the first load through the failure alert, then the task the route
  // names.
  Q_INVOKABLE void start();

  // The loaded board, or none (an ambiguous key, or the holder closed meanwhile).
  QCoro::Task<std::shared_ptr<BoardState>> fetchTasks();
  // fetchTasks, its failure swallowed.
  QCoro::Task<> refetch();
  bool showDeepLinkTask(const std::shared_ptr<BoardState> &board);
  QCoro::Task<> showTask(std::shared_ptr<BoardState> board, std::shared_ptr<const TaskView> task,
                         std::optional<QString> commentId);
  QCoro::Task<> chooseProject(AmbiguousProjectCandidate candidate);
  QCoro::Task<> onStatusChange(QString taskId, QString status, std::optional<QString> performerId);
  QCoro::Task<> editTask(QList<AttachmentView> attachments, std::optional<QString> taskId, QString projectId,
                         std::optional<TaskData> dataToEdit);
  QCoro::Task<> onSave(QString projectId, std::optional<QString> taskId, TaskData data,
                       QList<AttachmentView> attachments);
  QCoro::Task<> archiveAllSolved();

  // The screen's gestures.
  Q_INVOKABLE void toggleSearch();
  Q_INVOKABLE void onDividerDrag(double weight);
  Q_INVOKABLE void onTaskDragStarted();
  Q_INVOKABLE void onTaskDragEnded();
  Q_INVOKABLE bool acceptsDrop(const QString &taskId, const QString &cellProjectId) const;
  // A card dropped on a cell; an empty performer is the cell without one.
  Q_INVOKABLE void dropOnCell(const QString &taskId, const QString &status, const QString &performerId);
  Q_INVOKABLE void dropOnArchive(const QString &taskId);
  Q_INVOKABLE void openCard(const QString &taskId);
  Q_INVOKABLE void addTask();
  Q_INVOKABLE void askArchiveAll();
  Q_INVOKABLE void choose(int candidate);
  // The open replica's hits in the board's project, at most 50; none for blank text.
  Q_INVOKABLE QVariantList search(const QString &text) const;
  // A hit on this board opens in place with its comment; any other goes to its link. The panel
  // closes either way.
  Q_INVOKABLE void openHit(const QString &taskKey, const QString &link);
  Q_INVOKABLE void openArchive();
  Q_INVOKABLE void openRowProject(const QString &projectKey);

  // The task view's callbacks, for the view open now.
  void taskViewArchive();
  void taskViewBringBack();
  void taskViewDecline();
  void taskViewLink(const QString &link);
  // The editor's callbacks, for the editor open now.
  Q_INVOKABLE void markEditorDirty();
  // Escape or a press outside: asks first once the editor has changes.
  Q_INVOKABLE void editorCloseRequested();
  // {title, description, performerId, deadline}: the typed task.
  Q_INVOKABLE void editorSave(const QVariantMap &data);

signals:
  void stateChanged();
  void draggingChanged();
  void editorStateChanged();

protected:
  void cancelWork() override;

private:
  struct TaskViewOpen {
    int id = 0;
    std::shared_ptr<BoardState> board;
    std::shared_ptr<const TaskView> task;
    std::optional<QString> performerId;
    // The dialog's own holder, closed and deleted with it.
    QPointer<ViewTaskHolder> view;
  };
  struct EditorOpen {
    int id = 0;
    bool dirty = false;
    std::optional<QString> taskId;
    QString projectId;
    QList<AttachmentView> attachments;
    QPointer<NewTaskHolder> form;
  };

  void emitIfAlive(BoardViewState state);
  void refresh();
  // fetchTasks, then the task the route names.
  Action firstLoad();
  DialogSeam &dialogs();
  QCoro::Task<BoardState> load();
  // The loaded project's key changed (in its editor or on another device): the board follows
  // its project by id, under the new key.
  void followKeyChange();
  void followReplica();
  void refetchDetached();
  void run(QCoro::Task<> task, const QString &what);
  // Closes the open task view, then runs `next`.
  void closeTaskViewThen(const std::function<void(const TaskViewOpen &)> &next);
  void confirmTaskView(const QString &title, const QString &status);
  // The task view's status change: onStatusChange while the board holds the card; else straight
  // to the data API (a failure alerts), then a reload.
  QCoro::Task<> changeViewedStatus(std::shared_ptr<const TaskView> task, QString status,
                                   std::optional<QString> performerId);
  void editFromTaskView(const TaskData &data);
  ViewTaskHolder *makeTaskView(const std::shared_ptr<BoardState> &board, std::shared_ptr<const TaskView> task,
                               const QString &projectKey, const std::optional<QString> &commentId);
  NewTaskHolder *makeTaskForm(const QString &projectId, const QList<AttachmentView> &attachments,
                              const std::optional<TaskData> &data);
  // The editor's save: closes it, then saves the task and binds its files.
  void saveFromEditor(const TaskData &data, const QList<AttachmentView> &attachments);
  QVariantMap editorProperties(std::optional<QString> taskId, const QString &projectId,
                               const std::optional<TaskData> &data) const;
  QVariantList participantsOf(const QString &projectId) const;
  std::optional<QString> keyProject() const;

  BoardParts m_parts;
  std::unique_ptr<QuickDialogSeam> m_ownDialogs;
  std::optional<QString> m_key;
  std::optional<QString> m_commentId;
  std::optional<QString> m_projectId;
  bool m_archive = false;
  bool m_bots = false;
  std::function<QCoro::Task<BoardState>()> m_source;

  BoardViewState m_state;
  bool m_dragging = false;
  TaskTableModel m_working;
  TaskTableModel m_lower;
  ArchiveRowsModel m_archiveRows;

  std::optional<MessageSubscription> m_messages;
  // A write of many changes on this board's project reloads it once.
  OncePerTurn m_eventReload{this, [this] { refetchDetached(); }};
  QMetaObject::Connection m_replicaChanges;
  QMetaObject::Connection m_languageChange;
  QTimer m_reloadTimer;
  std::optional<TaskViewOpen> m_taskView;
  std::optional<EditorOpen> m_editor;
};

} // namespace ostrel
