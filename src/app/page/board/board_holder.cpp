/*
 * Runs a task board: loads it, keeps it current, and carries out the changes made by drag, task
 * view and editor. Each load goes through fetchTasks(), which puts the result into m_state;
 * refresh() then passes the board to the row models and signals QML. Status changes and saves show
 * on the board first, then go to the data API, and are undone or reloaded if it refuses.
 * Coroutines may outlive the holder, so they hold a QPointer and check it and isClosed() after a
 * wait before touching the state. The open task view and editor are tracked by dialog id, so a
 * late result cannot clear a newer one.
 */
#include "app/page/board/board_holder.h"

#include "app/current_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/kit/turn_queue.h"
#include "app/l10n/app_localizations.h"
#include "app/local/attachment_service.h"
#include "app/local/local_mode.h"
#include "app/nav/app_navigation.h"
#include "app/search/snippet_spans.h"
#include "app/session/login_api.h"
#include "shared/local_ostrel.h"
#include "shared/utils/public_web.h"
#include "shared/utils/random_text.h"
#include "shared/utils/run_detached.h"
#include "shared/utils/task_key.h"

#include <QUrlQuery>

namespace ostrel {
namespace {

// QML hands over empty text where the model expects no value, so the two are translated here.
std::optional<QString> nonEmpty(const QString &text) {
  return text.isEmpty() ? std::nullopt : std::optional(text);
}

// "comment_id" of a link's query; none when absent or empty.
std::optional<QString> commentIdOf(const QString &link) {
  // For example, "/AB-12?comment_id=c7" gives "c7", while a link without "?" gives none.
  const qsizetype question = link.indexOf(u'?');
  if (question < 0)
    return std::nullopt;
  return nonEmpty(QUrlQuery(link.mid(question + 1)).queryItemValue(QStringLiteral("comment_id")));
}

QVariantMap userEntry(const OstrelUser &user) {
  return {{QStringLiteral("id"), user.id}, {QStringLiteral("name"), user.getNameOrEmail()}};
}

// Reads the editor's form values. A missing or unreadable deadline gives an invalid date and so no
// deadline, and an empty performer id means not assigned.
TaskData taskDataOf(const QVariantMap &map) {
  std::optional<QDateTime> deadline;
  const QDateTime typed = map.value(QStringLiteral("deadline")).toDateTime();
  if (typed.isValid())
    deadline = typed;
  return TaskData(map.value(QStringLiteral("title")).toString(),
                  map.value(QStringLiteral("description")).toString(),
                  nonEmpty(map.value(QStringLiteral("performerId")).toString()), deadline);
}

// A board callback as a task view's action: it acts at once.
QCoro::Task<> actNow(std::function<void()> act) {
  act();
  co_return;
}

// Takes a QPointer rather than the holder because a task view's action may run when the board is
// already gone; it then does nothing.
QCoro::Task<> refetchOf(QPointer<BoardHolder> self) {
  if (self && !self->isClosed())
    co_await self->refetch();
}

QString statusChangeFailed() {
  return pick(QStringLiteral("Не удалось изменить статус"), QStringLiteral("Failed to change status"));
}

// True when the data API took the change.
QCoro::Task<bool> statusUpdated(OstrelApi &api, QString taskId, QString status,
                                std::optional<QString> performerId) {
  try {
    QCoro::Task<QString> updating =
        api.updateStatus(std::move(taskId), std::move(status), std::move(performerId));
    co_await std::move(updating);
    co_return true;
  } catch (...) {
    // Any failure becomes false, so callers can undo their change after the wait without handling
    // exceptions.
    co_return false;
  }
}

// True for a card that nobody holds and that is out of the active work. onSave() uses it to open
// such a task once the editor gives it a performer.
bool unassignedAside(const TaskCard &card) {
  static const QStringList aside{QStringLiteral("backlog"), QStringLiteral("idea"), QStringLiteral("closed"),
                                 QStringLiteral("declined")};
  return card && !card->performer_id && aside.contains(card->status);
}

} // namespace

// Wires the board to the app's own services. The other constructor takes the same parts from
// outside, and all the logic below goes through them.
BoardHolder::BoardHolder(QObject *parent)
    : BoardHolder(
          BoardParts{
              .localMode = LocalMode::instance(),
              .api = []() -> OstrelApi & { return ostrel(); },
              .feedback = AppOverlay::instance(),
              .navigate = [](const QString &path,
                             bool replace) { appNavigator().navigate(path, false, {}, replace); },
              .bindTask =
                  [](const QList<AttachmentView> &attachments, const QString &taskId) {
                    AttachmentService::instance().bindTask(attachments, taskId);
                  },
              .unlistFromTask =
                  [](const QString &taskId, const QSet<QString> &kept) {
                    AttachmentService::instance().unlistFromTask(taskId, kept);
                  },
              .subscribeMessages =
                  [](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
                    return subscribeToMessages(std::move(types), std::move(listener));
                  },
              .idempotencyKey = [] { return generateRandomString(); },
              .console = &printConsoleLine,
              .copyToClipboard = [](const QString &text) { AppOverlay::instance().copyToClipboard(text); },
              .openAttachment = [](AttachmentView view) { return AttachmentService::instance().open(view); },
              .addAttachment = [](QString path) { return AttachmentService::instance().add(path); },
              .attachmentStore = [] { return AttachmentService::instance().store(); },
              .picker = &QuickAttachmentPicker::instance(),
          },
          parent) {}

// The row models are split by status between the upper and lower panes, with one more list for the
// archive.
BoardHolder::BoardHolder(BoardParts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)), m_working(kWorkingStatuses, true, this),
      m_lower(kLowerStatuses, false, this), m_archiveRows(this) {
  if (!m_parts.dialogs)
    m_ownDialogs = std::make_unique<QuickDialogSeam>(this);
  // Starting a running single-shot timer restarts it, so a burst of replica writes ends in one
  // reload, reloadDelay after the last of them.
  m_reloadTimer.setSingleShot(true);
  m_reloadTimer.setInterval(m_parts.reloadDelay);
  connect(&m_reloadTimer, &QTimer::timeout, this,
          [this] { TurnQueue::instance().run(this, [this] { refetchDetached(); }); });
  // The labels and headers follow the language.
  m_languageChange =
      connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this, [this] { refresh(); });
}

// Closes while this class's members still exist, since the cleanup touches the timer, the
// subscription and the connections.
BoardHolder::~BoardHolder() {
  close();
}

// Empty text clears the key, and without a key, source or bots flag load() takes the personal
// board.
void BoardHolder::setKey(const QString &key) {
  m_key = nonEmpty(key);
}
void BoardHolder::setCommentId(const QString &id) {
  m_commentId = nonEmpty(id);
}
void BoardHolder::setProjectId(const QString &id) {
  m_projectId = nonEmpty(id);
}

// The constructor makes m_ownDialogs exactly when the parts bring no seam, so one of the two is
// there.
DialogSeam &BoardHolder::dialogs() {
  return m_parts.dialogs ? *m_parts.dialogs : *m_ownDialogs;
}

// Stops the sources of reloads and redraws: the pending timer, the message subscription, the
// replica and the language. Requests already sent are not stopped here; their coroutines find the
// board closed when they resume.
void BoardHolder::cancelWork() {
  m_reloadTimer.stop();
  if (m_messages)
    m_messages->cancel();
  disconnect(m_replicaChanges);
  disconnect(m_languageChange);
  m_dragging = false;
}

// The way a new state is normally put in place: after closing it is dropped, otherwise it is
// stored and the rows follow. onDividerDrag() goes round it to spare the rows.
void BoardHolder::emitIfAlive(BoardViewState state) {
  if (isClosed())
    return;
  m_state = std::move(state);
  refresh();
}

// Only the models on show are updated: the archive list, or the two panes. Without a board they
// keep their rows, but the signal still goes out, since the chooser, the error and the labels
// depend on it.
void BoardHolder::refresh() {
  if (isClosed())
    return;
  if (m_state.board) {
    if (m_archive) {
      m_archiveRows.update(*m_state.board, m_parts.clock);
    } else {
      m_working.update(*m_state.board, m_parts.clock);
      m_lower.update(*m_state.board, m_parts.clock);
    }
  }
  emit stateChanged();
}

void BoardHolder::run(QCoro::Task<> task, const QString &what) {
  runDetached(std::move(task), QStringLiteral("board: ") + what);
}

void BoardHolder::start() {
  if (isClosed())
    return;
  alertIfFail(m_parts.feedback, this, firstLoad(), false)();
}

// Loads the board and then opens the task the link names. Reloads go through refetch() instead, so
// they do not open that task again.
Action BoardHolder::firstLoad() {
  return [this]() -> QCoro::Task<> {
    const QPointer<BoardHolder> self(this);
    const std::shared_ptr<BoardState> board = co_await fetchTasks();
    if (board && self && !self->isClosed())
      showDeepLinkTask(board);
  };
}

// The key may name a project or a task, and only its project part counts here: both "AB" and
// "AB-12" give "AB".
std::optional<QString> BoardHolder::keyProject() const {
  if (!m_key)
    return std::nullopt;
  return parseTaskKey(*m_key).projectKey;
}

// Called on each load, because the replica may have come, gone or changed since the last one. The
// old connection is dropped first, or each load would add another listener.
void BoardHolder::followReplica() {
  disconnect(m_replicaChanges);
  if (Replica *replica = m_parts.localMode.replica()) {
    // One notification per write: a pulled page restarts the debounce once, not once per op.
    m_replicaChanges = replica->subscribeBatches(this, [this](const ReplicaChanges &) {
      if (!isClosed())
        m_reloadTimer.start();
    });
  }
}

// Chooses where the board comes from: a given source first, then the bots' board, the personal
// board when there is no key, and else the project's board. It is not a coroutine itself, so the
// bots' exception is thrown by the call; fetchTasks() therefore makes the call inside its try
// block.
QCoro::Task<BoardState> BoardHolder::load() {
  if (m_source)
    return m_source();
  if (m_bots) {
    LocalOstrel *api = m_parts.localMode.api();
    if (!api)
      throw NotFoundException(QStringLiteral("Задачи ботов"));
    return api->getBotsBoard();
  }
  if (!m_key)
    return m_parts.api().getPersonalBoard();
  // Must come before the request, which uses the key and project id this may change.
  followKeyChange();
  return m_parts.api().getBoardByKey(*m_key, m_projectId, m_archive);
}

// Keeps a shown board working after its project's key was changed. It needs a board with exactly
// one project and a replica row that is not deleted, so it does nothing on the first load.
void BoardHolder::followKeyChange() {
  const QString projectId = boardProjectId();
  const Replica *replica = m_parts.localMode.replica();
  if (projectId.isEmpty() || !replica)
    return;
  const std::optional<ProjectRow> project = replica->project(projectId);
  if (!project || project->deleted || project->key == keyProject())
    return;
  // The task number survives the change: with the project's key now "NEW", "OLD-7" becomes "NEW-7"
  // and plain "OLD" becomes "NEW".
  const std::optional<int> number = parseTaskKey(*m_key).number;
  m_key = number ? project->key + u'-' + QString::number(*number) : project->key;
  // Another project may come to have the new key too: this board stays on its own.
  m_projectId = projectId;
}

// Loads the board and publishes it, returning it, or null when the holder closed or the key fits
// several projects. Other failures are rethrown: the first load alerts them and refetch() swallows
// them.
QCoro::Task<std::shared_ptr<BoardState>> BoardHolder::fetchTasks() {
  if (isClosed())
    co_return std::shared_ptr<BoardState>();
  // Subscribed once, on the first load, and before the request, so that an event arriving while it
  // runs is not missed.
  if (!m_messages) {
    m_messages = m_parts.subscribeMessages(kBoardEventTypes, [this](const NotificationMessageData &event) {
      if (isClosed())
        return;
      // Events of other projects are ignored. A board without a key, such as the personal one, has
      // no project to compare and reacts to each event.
      if (const std::optional<QString> own = keyProject(); own && event.project_key != own)
        return;
      m_eventReload.request();
    });
  }
  followReplica();

  const QPointer<BoardHolder> self(this);
  std::optional<BoardState> loaded;
  // The failure is kept and handled after the try block, because the holder has to be checked
  // first: the wait may have ended after it closed or was deleted.
  std::exception_ptr failure;
  try {
    QCoro::Task<BoardState> loading = load();
    loaded.emplace(co_await std::move(loading));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || self->isClosed())
    co_return std::shared_ptr<BoardState>();
  if (loaded) {
    BoardViewState next = m_state.kept();
    next.board = std::make_shared<BoardState>(std::move(*loaded));
    std::shared_ptr<BoardState> board = next.board;
    emitIfAlive(std::move(next));
    co_return board;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const AmbiguousProjectKeyException &ambiguous) {
    // The chooser replaces the board area only when nothing is loaded yet; a board already on
    // screen stays. Either way the ambiguity counts as handled and is not rethrown.
    if (!m_state.board) {
      BoardViewState next = m_state.kept();
      next.ambiguousCandidates = ambiguous.candidates();
      emitIfAlive(std::move(next));
    }
    failure = nullptr;
  } catch (...) {
    // As above, the error text is stored only when there is no board to keep showing.
    if (!m_state.board) {
      BoardViewState next = m_state.kept();
      next.loadError = failureMessage(failure);
      emitIfAlive(std::move(next));
    }
  }
  if (failure)
    std::rethrow_exception(failure);
  co_return std::shared_ptr<BoardState>();
}

// For reloads nobody asked for by hand: events, replica writes, and the follow-up of a change.
// Callers can await it without handling failures.
QCoro::Task<> BoardHolder::refetch() {
  try {
    co_await fetchTasks();
  } catch (...) {
    // A failed reload leaves the board as it is.
  }
}

void BoardHolder::refetchDetached() {
  if (!isClosed())
    run(refetch(), QStringLiteral("reload"));
}

// Starts the dialog detached and returns at once; false means that the board names no task to
// show.
bool BoardHolder::showDeepLinkTask(const std::shared_ptr<BoardState> &board) {
  std::shared_ptr<const TaskView> task = board ? board->getShowTask() : nullptr;
  if (!task)
    return false;
  run(showTask(board, std::move(task), m_commentId), QStringLiteral("show the linked task"));
  return true;
}

// Opens the task view and lives as long as the dialog does. The board and task are held by shared
// pointers, so a reload during that time replaces m_state.board without pulling them from under
// the view.
QCoro::Task<> BoardHolder::showTask(std::shared_ptr<BoardState> board, std::shared_ptr<const TaskView> task,
                                    std::optional<QString> commentId) {
  if (isClosed() || !task || !task->id)
    co_return;
  // In local mode the task is marked read before the reload, so that the reloaded board can
  // already count it as read.
  if (LocalOstrel *api = m_parts.localMode.api())
    api->markTaskRead(task->project_id, *task->id);
  refetchDetached();

  QString projectKey;
  for (const ProjectView &project : board->projects()) {
    if (project.id == task->project_id)
      projectKey = project.data.key;
  }
  ViewTaskHolder *view = makeTaskView(board, task, projectKey, commentId);
  const DialogRequest request{
      .component = kTaskViewDialog,
      .properties = {{QStringLiteral("holder"), QVariant::fromValue(static_cast<QObject *>(this))},
                     {QStringLiteral("view"), QVariant::fromValue(static_cast<QObject *>(view))},
                     {QStringLiteral("projectKey"), projectKey},
                     {QStringLiteral("taskKey"), task->getTaskKey(projectKey).value_or(QString())},
                     {QStringLiteral("commentId"), commentId.value_or(QString())}},
  };
  const int id = dialogs().open(request);
  // Read before the task is moved into TaskViewOpen in the next statement, after which the local
  // pointer is empty.
  const std::optional<QString> performerId = task->performer_id;
  m_taskView = TaskViewOpen{id, std::move(board), std::move(task), performerId, view};
  const QPointer<BoardHolder> self(this);
  const QPointer<ViewTaskHolder> shown(view);
  co_await dialogs().result(id);
  // closeTaskViewThen() may already have cleared this entry and a linked task may have opened its
  // own view, so only the entry with this dialog's id is cleared.
  if (self && self->m_taskView && self->m_taskView->id == id)
    self->m_taskView.reset();
  // Deleted after the dialog, whose deletion was asked for first.
  if (shown) {
    shown->close();
    shown->deleteLater();
  }
}

// Makes the holder behind the task view, with this board as its parent. The task must have an id,
// which showTask() checks first.
ViewTaskHolder *BoardHolder::makeTaskView(const std::shared_ptr<BoardState> &board,
                                          std::shared_ptr<const TaskView> task, const QString &projectKey,
                                          const std::optional<QString> &commentId) {
  std::optional<OstrelUser> performer;
  if (task->performer_id) {
    try {
      performer = board->getUser(*task->performer_id);
    } catch (const std::exception &) {
      // A performer who left the project shows as not assigned.
    }
  }
  OstrelUser viewer;
  try {
    viewer = board->getViewer();
  } catch (const std::exception &) {
    // Without a user record the viewer is still known by id, so the view can open.
    viewer.id = board->viewer_id();
  }
  // Copied before the task is moved into the host below, because currentCard needs it later.
  const QString taskId = *task->id;
  ViewTaskHost host{
      .projectKey = projectKey,
      .task = std::move(task),
      .viewer = viewer,
      .performer = performer,
      .commentId = commentId,
      .edit = [this](const TaskData &data) { editFromTaskView(data); },
      .archive = [this]() -> QCoro::Task<> { return actNow([this] { taskViewArchive(); }); },
      .bringBack = [this]() -> QCoro::Task<> { return actNow([this] { taskViewBringBack(); }); },
      .decline = [this]() -> QCoro::Task<> { return actNow([this] { taskViewDecline(); }); },
      .changed = [self = QPointer<BoardHolder>(this)]() -> QCoro::Task<> { return refetchOf(self); },
      .link = [this](const QString &link) { taskViewLink(link); },
      .currentCard = [this, taskId]() -> std::shared_ptr<const TaskView> {
        return m_state.board ? std::dynamic_pointer_cast<const TaskView>(m_state.board->getTask(taskId))
                             : nullptr;
      },
  };
  ViewTaskParts parts{
      .local = [this] { return m_parts.localMode.api(); },
      .replica = [this]() -> const Replica * { return m_parts.localMode.replica(); },
      .api = m_parts.api,
      .feedback = m_parts.feedback,
      .subscribeMessages = m_parts.subscribeMessages,
      .copyToClipboard = m_parts.copyToClipboard,
      .openAttachment = m_parts.openAttachment,
      .publicWebAddress = publicWebAddress(),
  };
  return new ViewTaskHolder(std::move(parts), std::move(host), this);
}

// Ends the open view and then runs the next step with a copy of its data. The entry is cleared
// before the dialog closes, so `next` may open another view at once, and a second action from the
// closing view finds nothing to act on.
void BoardHolder::closeTaskViewThen(const std::function<void(const TaskViewOpen &)> &next) {
  if (isClosed() || !m_taskView)
    return;
  const TaskViewOpen open = *m_taskView;
  m_taskView.reset();
  dialogs().close(open.id);
  next(open);
}

void BoardHolder::editFromTaskView(const TaskData &data) {
  closeTaskViewThen([this, data](const TaskViewOpen &open) {
    run(editTask(open.task->attachments, open.task->id, open.task->project_id, data), QStringLiteral("edit"));
  });
}

void BoardHolder::taskViewArchive() {
  closeTaskViewThen([this](const TaskViewOpen &open) {
    run(changeViewedStatus(open.task, QStringLiteral("closed"), open.performerId), QStringLiteral("archive"));
  });
}

// Asks before changing the status. The view stays open behind the question, and it may be closed
// or replaced before the answer; the id check then makes a late "yes" do nothing.
void BoardHolder::confirmTaskView(const QString &title, const QString &status) {
  if (isClosed() || !m_taskView)
    return;
  const int id = m_taskView->id;
  showAreYouSure(m_parts.feedback, this, title, [this, id, status]() -> QCoro::Task<> {
    if (m_taskView && m_taskView->id == id) {
      closeTaskViewThen([this, status](const TaskViewOpen &open) {
        run(changeViewedStatus(open.task, status, open.performerId), QStringLiteral("status ") + status);
      });
    }
    co_return;
  });
}

void BoardHolder::taskViewBringBack() {
  confirmTaskView(pick(QStringLiteral("Вернуть задачу на доску"), QStringLiteral("Bring back to board")),
                  QStringLiteral("open"));
}

void BoardHolder::taskViewDecline() {
  confirmTaskView(pick(QStringLiteral("Отклонить задачу"), QStringLiteral("Decline task")),
                  QStringLiteral("declined"));
}

// Follows a link clicked inside the task view. A task of the same board opens in a new view here;
// anything else goes to the router.
void BoardHolder::taskViewLink(const QString &link) {
  if (isClosed() || !m_taskView)
    return;
  // The query is cut off for the lookup: "/AB-12?comment_id=c7" is searched as "AB-12", and its
  // comment is read from the full link afterwards.
  const QString path = link.section(u'?', 0, 0);
  std::shared_ptr<const TaskView> found;
  if (path.startsWith(u'/'))
    found = m_taskView->board->findTaskByKey(path.mid(1));
  if (found) {
    const std::optional<QString> comment = commentIdOf(link);
    closeTaskViewThen([this, found, comment](const TaskViewOpen &open) {
      run(showTask(open.board, found, comment), QStringLiteral("show a linked task"));
    });
    return;
  }
  // The current route is replaced when the board has no key or the link leads to another project;
  // a link within the same project is pushed. Testing m_key first also makes it right to
  // dereference keyProject().
  const bool replace = !m_key || parseTaskKey(path.mid(1)).projectKey != *keyProject();
  closeTaskViewThen([this, link, replace](const TaskViewOpen &) { m_parts.navigate(link, replace); });
}

// Loads again with the picked project id, which tells apart the projects sharing the key.
QCoro::Task<> BoardHolder::chooseProject(AmbiguousProjectCandidate candidate) {
  if (isClosed())
    co_return;
  m_projectId = candidate.projectId;
  BoardViewState next = m_state.kept();
  // Cleared so that a failure of the new load can be shown: fetchTasks() stores an error or a
  // chooser only when there is no board.
  next.board.reset();
  emitIfAlive(std::move(next));
  // Built before the wait: GCC 12 mishandles temporaries made inside a co_await expression.
  QCoro::Task<> loading = alertIfFailSync(m_parts.feedback, this, firstLoad(), false);
  co_await std::move(loading);
}

// The index comes from QML, whose list may be older than the state, so it is checked against the
// current candidates. The candidate is passed by value because the load replaces the state holding
// it.
void BoardHolder::choose(int candidate) {
  if (isClosed() || !m_state.ambiguousCandidates || candidate < 0 ||
      candidate >= m_state.ambiguousCandidates->size())
    return;
  run(chooseProject(m_state.ambiguousCandidates->at(candidate)), QStringLiteral("choose a project"));
}

// Shows the new status and performer at once, then sends them, and puts the old pair back with an
// alert if the API refuses. A card dropped where it already was sends nothing.
QCoro::Task<> BoardHolder::onStatusChange(QString taskId, QString status,
                                          std::optional<QString> performerId) {
  if (isClosed() || !m_state.board || !m_state.board->_getTaskIndex(taskId))
    co_return;
  const TaskCard card = m_state.board->getTask(taskId);
  if (card->status == status && card->performer_id == performerId)
    co_return;
  // Remembered before the state changes, since the rollback below needs the values from before the
  // drop.
  const QString oldStatus = card->status;
  const std::optional<QString> oldPerformer = card->performer_id;
  emitIfAlive(m_state.withTaskStatusUpdate(taskId, status, performerId));

  const QPointer<BoardHolder> self(this);
  QCoro::Task<bool> updating = statusUpdated(m_parts.api(), taskId, status, performerId);
  const bool updated = co_await std::move(updating);
  if (updated || !self || self->isClosed())
    co_return;
  m_parts.feedback.alert(statusChangeFailed(), card->title);
  // Applied to the state as it is now, not to a saved copy, so that other changes made during the
  // wait are kept.
  emitIfAlive(m_state.withTaskStatusUpdate(taskId, oldStatus, oldPerformer));
}

// Changes the status from the task view. A card still on the board takes the optimistic path of
// onStatusChange(); otherwise there is no card to move or roll back, only the request and a
// reload.
QCoro::Task<> BoardHolder::changeViewedStatus(std::shared_ptr<const TaskView> task, QString status,
                                              std::optional<QString> performerId) {
  const QString taskId = task->id.value_or(QString());
  if (isClosed() || taskId.isEmpty())
    co_return;
  if (m_state.board && m_state.board->_getTaskIndex(taskId)) {
    QCoro::Task<> changing = onStatusChange(taskId, status, performerId);
    co_await std::move(changing);
    co_return;
  }
  // The card left the board in a reload while its view was open: the change goes to the data API
  // all the same, and the reload shows where the task went.
  const QPointer<BoardHolder> self(this);
  QCoro::Task<bool> updating = statusUpdated(m_parts.api(), taskId, status, performerId);
  const bool updated = co_await std::move(updating);
  if (!self || self->isClosed())
    co_return;
  if (!updated)
    m_parts.feedback.alert(statusChangeFailed(), task->title);
  co_await refetch();
}

// An empty performer id is the cell of unassigned tasks, so dropping there removes the performer.
void BoardHolder::dropOnCell(const QString &taskId, const QString &status, const QString &performerId) {
  if (!isClosed())
    run(onStatusChange(taskId, status, nonEmpty(performerId)), QStringLiteral("drop"));
}

// Only the status changes: the task goes to "closed" and keeps its performer.
void BoardHolder::dropOnArchive(const QString &taskId) {
  if (isClosed() || !m_state.board || !m_state.board->_getTaskIndex(taskId))
    return;
  run(onStatusChange(taskId, QStringLiteral("closed"), m_state.board->getTask(taskId)->performer_id),
      QStringLiteral("archive drop"));
}

bool BoardHolder::acceptsDrop(const QString &taskId, const QString &cellProjectId) const {
  if (!m_state.board || !m_state.board->_getTaskIndex(taskId))
    return false;
  // Qualified with the namespace, because the plain name would find this member function instead
  // of the free one.
  return ostrel::acceptsDrop(m_state.board->getTask(taskId), cellProjectId);
}

void BoardHolder::openCard(const QString &taskId) {
  if (isClosed() || !m_state.board || taskId.isEmpty())
    return;
  // Only a card that holds the full task can open; for a thumbnail, such as one just added and not
  // yet reloaded, the cast gives null and the click does nothing.
  auto task = std::dynamic_pointer_cast<const TaskView>(m_state.board->getTask(taskId));
  if (task)
    run(showTask(m_state.board, std::move(task), std::nullopt), QStringLiteral("show a task"));
}

// Starting twice, or ending a drag that never started, is ignored, so QML gets the signal only on
// a real change.
void BoardHolder::onTaskDragStarted() {
  if (isClosed() || m_dragging)
    return;
  m_dragging = true;
  emit draggingChanged();
}

void BoardHolder::onTaskDragEnded() {
  if (isClosed() || !m_dragging)
    return;
  m_dragging = false;
  emit draggingChanged();
}

void BoardHolder::toggleSearch() {
  BoardViewState next = m_state.kept();
  // The board, the chooser and the error are carried over by hand, so that opening the search does
  // not change what the page shows.
  next.board = m_state.board;
  next.ambiguousCandidates = m_state.ambiguousCandidates;
  next.loadError = m_state.loadError;
  next.searchOpen = !m_state.searchOpen;
  emitIfAlive(std::move(next));
}

void BoardHolder::onDividerDrag(double weight) {
  BoardViewState next = m_state;
  next.lowerPaneWeight = weight;
  if (isClosed())
    return;
  // The panes keep their cards: only the weight is new.
  m_state = std::move(next);
  emit stateChanged();
}

QVariantList BoardHolder::participantsOf(const QString &projectId) const {
  QVariantList participants;
  if (m_state.board) {
    for (const UserRole &role : m_state.board->getParticipants(projectId))
      participants.append(userEntry(role.user));
  }
  return participants;
}

// The editor's starting values. Without data, as for a new task, the fields are empty and the
// deadline is an invalid QVariant.
QVariantMap BoardHolder::editorProperties(std::optional<QString> taskId, const QString &projectId,
                                          const std::optional<TaskData> &data) const {
  return {{QStringLiteral("holder"),
           QVariant::fromValue(static_cast<QObject *>(const_cast<BoardHolder *>(this)))},
          {QStringLiteral("editing"), taskId.has_value()},
          {QStringLiteral("participants"), participantsOf(projectId)},
          {QStringLiteral("taskTitle"), data ? data->title : QString()},
          {QStringLiteral("description"), data ? data->description : QString()},
          {QStringLiteral("performerId"), data ? data->performer_id.value_or(QString()) : QString()},
          {QStringLiteral("deadline"), data && data->deadline ? QVariant(*data->deadline) : QVariant()}};
}

void BoardHolder::addTask() {
  // A new task needs one definite project, so a board of several projects, or of none, cannot add
  // one.
  if (isClosed() || !m_state.board || m_state.board->projects().size() != 1)
    return;
  run(editTask({}, std::nullopt, m_state.board->projects().first().id, std::nullopt),
      QStringLiteral("new task"));
}

// Opens the editor and waits until it closes. No task id means a new task. Saving does not happen
// here: the form calls saveFromEditor(), which takes the editor's data and closes this dialog.
QCoro::Task<> BoardHolder::editTask(QList<AttachmentView> attachments, std::optional<QString> taskId,
                                    QString projectId, std::optional<TaskData> dataToEdit) {
  if (isClosed())
    co_return;
  NewTaskHolder *form = makeTaskForm(projectId, attachments, dataToEdit);
  QVariantMap properties = editorProperties(taskId, projectId, dataToEdit);
  properties.insert(QStringLiteral("form"), QVariant::fromValue(static_cast<QObject *>(form)));
  const int id = dialogs().open(DialogRequest{.component = kTaskEditorDialog, .properties = properties});
  m_editor = EditorOpen{id, false, taskId, projectId, attachments, form};
  emit editorStateChanged();
  const QPointer<BoardHolder> self(this);
  const QPointer<NewTaskHolder> shown(form);
  co_await dialogs().result(id);
  // After a save the entry is already cleared, and a failed save may have opened a new editor, so
  // only this dialog's own entry is removed.
  if (self && self->m_editor && self->m_editor->id == id) {
    self->m_editor.reset();
    emit self->editorStateChanged();
  }
  // Deleted after the dialog, whose deletion was asked for first.
  if (shown) {
    shown->close();
    shown->deleteLater();
  }
}

// Makes the form's holder, a child of this board. Its callbacks lead back here: the first edit
// marks the editor dirty, and the save brings the typed data and the files.
NewTaskHolder *BoardHolder::makeTaskForm(const QString &projectId, const QList<AttachmentView> &attachments,
                                         const std::optional<TaskData> &data) {
  QList<OstrelUser> candidates;
  if (m_state.board) {
    for (const UserRole &role : m_state.board->getParticipants(projectId))
      candidates.append(role.user);
  }
  NewTaskParts parts{
      .feedback = m_parts.feedback,
      .dirty = [this] { markEditorDirty(); },
      .save = [this](const TaskData &typed,
                     const QList<AttachmentView> &files) { saveFromEditor(typed, files); },
      .addAttachment = m_parts.addAttachment,
      .store = m_parts.attachmentStore,
      .replica = [this]() -> const Replica * { return m_parts.localMode.replica(); },
      .picker = m_parts.picker,
      .openAttachment = m_parts.openAttachment,
  };
  return new NewTaskHolder(std::move(parts), std::move(candidates), attachments, data, this);
}

void BoardHolder::markEditorDirty() {
  if (isClosed() || !m_editor || m_editor->dirty)
    return;
  m_editor->dirty = true;
  emit editorStateChanged();
}

// An unchanged editor closes at once, a changed one asks first. The id is captured, so the answer
// closes the dialog it was asked about and not one opened later.
void BoardHolder::editorCloseRequested() {
  if (isClosed() || !m_editor)
    return;
  const int id = m_editor->id;
  if (!m_editor->dirty) {
    dialogs().close(id);
    return;
  }
  m_parts.feedback.confirm(
      pick(QStringLiteral("Есть несохраненные изменения"), QStringLiteral("There are unsaved changes")),
      pick(QStringLiteral("Вы уверены?"), QStringLiteral("Are you sure?")), [this, id] {
        if (!isClosed())
          dialogs().close(id);
      });
}

// Saves plain form values from QML, which carry no files, so the attachments the editor was opened
// with are kept.
void BoardHolder::editorSave(const QVariantMap &data) {
  if (!isClosed() && m_editor)
    saveFromEditor(taskDataOf(data), m_editor->attachments);
}

// Closes the editor before the save is done; if the save fails, onSave() opens it again with the
// typed data. Clearing m_editor first makes a second click on save do nothing.
void BoardHolder::saveFromEditor(const TaskData &data, const QList<AttachmentView> &attachments) {
  if (isClosed() || !m_editor)
    return;
  EditorOpen editor = *m_editor;
  editor.attachments = attachments;
  m_editor.reset();
  emit editorStateChanged();
  dialogs().close(editor.id);
  run(
      [](QPointer<BoardHolder> self, EditorOpen editor, TaskData typed) -> QCoro::Task<> {
        QCoro::Task<> saving = self->onSave(editor.projectId, editor.taskId, typed, editor.attachments);
        co_await std::move(saving);
        if (self && !self->isClosed())
          co_await self->refetch();
      }(this, editor, data),
      QStringLiteral("save"));
}

// Shows the change on the board, sends it with up to two attempts, and then binds the files to the
// task. When both attempts fail it reopens the editor and alerts.
QCoro::Task<> BoardHolder::onSave(QString projectId, std::optional<QString> taskId, TaskData data,
                                  QList<AttachmentView> attachments) {
  if (isClosed() || !m_state.board)
    co_return;
  // One key serves both attempts, so a creation whose answer was lost can be recognised when it is
  // repeated. It is also the temporary id of the new card.
  const QString idempotencyKey = m_parts.idempotencyKey();
  // Must be read before the edit is applied below, which can give the card a performer and hide
  // that it had none.
  const bool opensOnPerformer =
      taskId && m_state.board->_getTaskIndex(*taskId) && unassignedAside(m_state.board->getTask(*taskId));
  if (taskId) {
    emitIfAlive(m_state.withTaskEdit(*taskId, data));
  } else {
    auto card = std::make_shared<TaskThumbnailView>(data, projectId, QStringLiteral("open"), std::nullopt,
                                                    idempotencyKey);
    emitIfAlive(m_state.withAddTask(std::move(card)));
  }

  const QPointer<BoardHolder> self(this);
  // Two attempts in all. An edit is repeated from its first step, even if only a later one, such
  // as the status change, failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::exception_ptr failure;
    try {
      if (!taskId) {
        QCoro::Task<QString> creating = m_parts.api().newTask(projectId, idempotencyKey, data);
        const QString newId = co_await std::move(creating);
        m_parts.bindTask(attachments, newId);
      } else {
        QCoro::Task<QString> editing = m_parts.api().editTask(*taskId, data);
        co_await std::move(editing);
        // Giving a performer to a task that lay unassigned in the backlog, ideas, closed or
        // declined also opens it, which takes a second request.
        if (data.performer_id && opensOnPerformer) {
          QCoro::Task<QString> opening =
              m_parts.api().updateStatus(*taskId, QStringLiteral("open"), data.performer_id);
          co_await std::move(opening);
        }
        m_parts.bindTask(attachments, *taskId);
        // The files still in the form. If the task had a and b, and the user removed b and added
        // c, this is {a, c}, and the service can unlist b.
        QSet<QString> kept;
        for (const AttachmentView &attachment : attachments)
          kept.insert(attachment.id);
        m_parts.unlistFromTask(*taskId, kept);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure)
      co_return;
    m_parts.console(QStringLiteral("edit task error: ") + failureMessage(failure));
    if (!self || self->isClosed())
      co_return;
  }
  // Only a new card is taken back, found by its temporary id. An edited card keeps the typed
  // values until the reload that saveFromEditor() runs afterwards.
  if (!taskId)
    emitIfAlive(m_state.withRemoveTask(idempotencyKey));
  run(editTask(attachments, taskId, projectId, data), QStringLiteral("reopen the editor"));
  m_parts.feedback.alert(
      pick(QStringLiteral("Не удалось сохранить"), QStringLiteral("Failed to save, please try again")),
      data.title);
}

void BoardHolder::askArchiveAll() {
  if (isClosed() || !m_state.board || m_state.board->projects().size() != 1)
    return;
  showAreYouSure(m_parts.feedback, this, QStringLiteral("Архивировать все решенные задачи"),
                 [this] { return archiveAllSolved(); });
}

// Hides the solved cards at once and then asks the API to close them. The caller has checked that
// the board has one project; here the first one is taken.
QCoro::Task<> BoardHolder::archiveAllSolved() {
  if (isClosed() || !m_state.board)
    co_return;
  const QString project = m_state.board->projects().first().id;
  emitIfAlive(m_state.moveSolvedToClosed());
  const QPointer<BoardHolder> self(this);
  std::exception_ptr failure;
  try {
    QCoro::Task<> moving = m_parts.api().moveSolvedToClosed(project);
    co_await std::move(moving);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reloaded either way: after a failure the board shows what is stored, not the hidden cards.
  if (self && !self->isClosed())
    co_await self->refetch();
  // Thrown only after the reload, so that the question's action reports the failure over a board
  // that is already right.
  if (failure)
    std::rethrow_exception(failure);
}

// Searches the local replica, so without local mode there are no hits. On a project's board only
// that project is searched, else no project is given.
QVariantList BoardHolder::search(const QString &text) const {
  const QString query = text.trimmed();
  const Replica *replica = m_parts.localMode.replica();
  QVariantList hits;
  if (query.isEmpty() || !replica)
    return hits;
  const std::optional<QString> project = nonEmpty(boardProjectId());
  for (const TaskSearchHit &hit : replica->searchTasks(query, project))
    hits.append(QVariant::fromValue(SearchHitItem::of(hit)));
  return hits;
}

// Opens the hit here when its task is on the board, else follows its link. The task is looked up
// first and the search panel closed in either case.
void BoardHolder::openHit(const QString &taskKey, const QString &link) {
  if (isClosed())
    return;
  std::shared_ptr<const TaskView> task = m_state.board ? m_state.board->findTaskByKey(taskKey) : nullptr;
  toggleSearch();
  if (task)
    run(showTask(m_state.board, std::move(task), commentIdOf(link)), QStringLiteral("show a hit"));
  else
    m_parts.navigate(link, false);
}

void BoardHolder::openArchive() {
  if (!isClosed() && m_key)
    appNavigator().navigateToArchive(*m_key);
}

void BoardHolder::openRowProject(const QString &projectKey) {
  if (isClosed())
    return;
  const QString path = QStringLiteral("/") + projectKey;
  // With a home pane present the project opens inside it and the page stays; otherwise the router
  // goes there.
  if (HomePaneOpener::instance().isSet())
    HomePaneOpener::instance().open(path);
  else
    m_parts.navigate(path, false);
}

QString BoardHolder::shown() const {
  switch (m_state.shown()) {
  case BoardViewState::Shown::board:
    return QStringLiteral("board");
  case BoardViewState::Shown::chooser:
    return QStringLiteral("chooser");
  case BoardViewState::Shown::error:
    return QStringLiteral("error");
  case BoardViewState::Shown::loading:
    break;
  }
  return QStringLiteral("loading");
}

// A project's board is titled by the project and the bots' board by a fixed text; a board from a
// given source has no title. What is left is the personal board, titled by its viewer, or empty if
// the viewer is not found.
QString BoardHolder::title() const {
  if (!m_state.board)
    return {};
  if (m_key)
    return m_state.board->projects().isEmpty() ? QString() : m_state.board->projects().first().data.name;
  if (m_bots)
    return pick(QStringLiteral("Задачи ботов"), QStringLiteral("Bot Tasks"));
  if (m_source)
    return {};
  try {
    return m_state.board->getViewer().getNameOrEmail();
  } catch (const std::exception &) {
    return {};
  }
}

QString BoardHolder::participantsText() const {
  const QString project = boardProjectId();
  // A non-empty project id also proves that a board is loaded, so m_state.board can be used below
  // without another check.
  if (project.isEmpty())
    return {};
  return ActiveLocalizations::instance().boardParticipants(m_state.board->getParticipants(project).size());
}

QString BoardHolder::viewerRole() const {
  const QString project = boardProjectId();
  if (project.isEmpty())
    return {};
  const std::optional<ProjectRoleType> role = m_state.board->findViewerRole(project);
  return role ? projectRoleTypeName(*role) : QString();
}

// Empty unless the board was opened by a key and shows exactly one project. Several methods use
// that to tell a project's board from the personal and bots' boards.
QString BoardHolder::boardProjectId() const {
  if (!m_key || !m_state.board || m_state.board->projects().size() != 1)
    return {};
  return m_state.board->projects().first().id;
}

QString BoardHolder::boardProjectKey() const {
  if (!m_key || !m_state.board || m_state.board->projects().size() != 1)
    return {};
  return m_state.board->projects().first().data.key;
}

// The count is known only to the local API, so it is 0 without local mode or outside a project's
// board.
int BoardHolder::archiveUnread() const {
  LocalOstrel *api = m_parts.localMode.api();
  const QString project = boardProjectId();
  return api && !project.isEmpty() ? api->unreadArchiveCount(project) : 0;
}

QString BoardHolder::chooserPrompt() const {
  if (!m_key)
    return QStringLiteral("Несколько проектов — выберите, куда открыть:");
  return QStringLiteral("Ключ «") + *m_key +
         QStringLiteral("» у нескольких проектов — выберите, куда открыть:");
}

QVariantList BoardHolder::candidates() const {
  QVariantList list;
  for (const AmbiguousProjectCandidate &candidate :
       m_state.ambiguousCandidates.value_or(QList<AmbiguousProjectCandidate>())) {
    // A candidate that matched a task is titled by the task, otherwise by the project; hasTask
    // tells QML which it was. The order matters, since choose() takes an index into the same list.
    list.append(QVariantMap{{QStringLiteral("title"), candidate.taskTitle.value_or(candidate.projectName)},
                            {QStringLiteral("projectName"), candidate.projectName},
                            {QStringLiteral("hasTask"), candidate.taskTitle.has_value()}});
  }
  return list;
}

} // namespace ostrel
