/*
 * Drives the task view dialog: it shows the host's task, applies likes and checkbox ticks at once,
 * and takes them back when the API call fails. The host's task is a fixed snapshot, while the
 * changing values live in m_state, which is replaced through emitIfAlive(). Comment events lead
 * through m_countsRefresh to refreshCommentCounts(), which reads the total from the API and the
 * unread marks from local data. Coroutines keep a QPointer to the holder and test it before
 * touching the holder again, since the dialog can go away during an await.
 */
#include "app/page/task/view_task_holder.h"

#include "app/l10n/app_localizations.h"
#include "app/markdown/markdown_parts.h"
#include "app/utils/formatters.h"
#include "shared/local_ostrel.h"
#include "shared/replica/replica.h"
#include "shared/utils/local_times.h"
#include "shared/utils/run_detached.h"

#include <QPointer>

namespace ostrel {
namespace {

QString countText(int count) {
  return count < 1 ? QString() : QString::number(count);
}

// Both statuses switch the menu to bringing the task back, and make choose() run the host's
// bringBack instead of archive.
bool archived(const QString &status) {
  return status == QStringLiteral("closed") || status == QStringLiteral("declined");
}

QString failedText() {
  return pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed"));
}

// The file ids of a stored task's row: its JSON array, text entries only.
QStringList attachmentIdsOf(const QString &text) {
  QStringList ids;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array, so
  // the result is an empty list. From ["a", 5, "b"] the ids are a and b.
  const Json parsed = Json::parse(text.toStdString(), nullptr, false);
  if (!parsed.is_array())
    return ids;
  for (const Json &entry : parsed) {
    if (entry.is_string())
      ids.append(QString::fromStdString(entry.get<std::string>()));
  }
  return ids;
}

// Missing optional fields become empty strings, so QML finds the same keys for each user.
QVariantMap userMap(const OstrelUser &user) {
  return {{QStringLiteral("id"), user.id},
          {QStringLiteral("email"), user.email},
          {QStringLiteral("name"), user.name.value_or(QString())},
          {QStringLiteral("ownerId"), user.owner_id.value_or(QString())},
          {QStringLiteral("displayName"), displayName(user)}};
}

} // namespace

ViewTaskState ViewTaskState::of(const TaskView &task) {
  return ViewTaskState{.viewerLiked = task.viewer_liked,
                       .totalLikes = task.total_likes,
                       .totalComments = task.totalComments,
                       .unreadComments = task.unreadComments,
                       .unreadMention = task.unreadMention,
                       .description = task.description};
}

QString ViewTaskState::likesText() const {
  return countText(totalLikes);
}

QString ViewTaskState::commentsText() const {
  return countText(totalComments);
}

// The items are appended in menu order. A numbered "solved" task gets link, title and archive. A
// numbered "declined" one gets link, title and the way back, whose value is still "archive", so
// choose() has to tell the two directions apart by the task's status.
QList<TaskMenuItem> taskMenuItems(bool numbered, const QString &status) {
  QList<TaskMenuItem> items;
  if (numbered) {
    items.append({QStringLiteral("link"), QStringLiteral("link"),
                  pick(QStringLiteral("Копировать ссылку на задачу"), QStringLiteral("Copy task link"))});
  }
  items.append({QStringLiteral("title"), QStringLiteral("copy"),
                pick(QStringLiteral("Копировать название задачи"), QStringLiteral("Copy task title"))});
  if (archived(status)) {
    items.append({QStringLiteral("archive"), QStringLiteral("unarchive"),
                  pick(QStringLiteral("Вернуть задачу на доску"), QStringLiteral("Bring back to board"))});
  } else {
    items.append({QStringLiteral("archive"), QStringLiteral("archive"),
                  pick(QStringLiteral("Архивировать"), QStringLiteral("Archive"))});
  }
  if (status != QStringLiteral("solved") && !archived(status)) {
    items.append({QStringLiteral("decline"), QStringLiteral("noEntry"),
                  pick(QStringLiteral("Отклонить задачу"), QStringLiteral("Decline task"))});
  }
  return items;
}

// The host must bring a non-null task. The state is built from m_host, not from the parameter,
// which is already moved from; this relies on m_host being declared before m_state.
ViewTaskHolder::ViewTaskHolder(ViewTaskParts parts, ViewTaskHost host, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)), m_host(std::move(host)),
      m_state(ViewTaskState::of(*m_host.task)) {
  // If an event arrives after the holder is destroyed, this pointer is null and the event is
  // dropped.
  const QPointer<ViewTaskHolder> self(this);
  m_messages = m_parts.subscribeMessages({QStringLiteral("new_comment"), QStringLiteral("edit_comment")},
                                         [self](const NotificationMessageData &event) {
                                           if (self)
                                             self->onEvent(event);
                                         });
  m_languageChange = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this, [this] {
    if (!isClosed())
      emit labelsChanged();
  });
}

// Closing has to happen here: from the base destructor a virtual call would no longer reach this
// class's cancelWork().
ViewTaskHolder::~ViewTaskHolder() {
  close();
}

void ViewTaskHolder::cancelWork() {
  if (m_messages)
    m_messages->cancel();
  disconnect(m_languageChange);
}

QString ViewTaskHolder::taskId() const {
  return m_host.task->id.value_or(QString());
}

QVariant ViewTaskHolder::viewer() const {
  return userMap(m_host.viewer);
}

QString ViewTaskHolder::keyText() const {
  const std::optional<QString> key = m_host.task->getTaskKey(m_host.projectKey);
  return key ? *key + QStringLiteral(": ") : QString();
}

QString ViewTaskHolder::headerRich() const {
  const QString title = m_host.task->title.toHtmlEscaped();
  const QString key = keyText();
  if (key.isEmpty())
    return title;
  // Title and key are escaped because the result is read as rich text. One arg() call with all
  // three strings fills the places in a single pass, so a title that contains "%1" stays as typed.
  // The colour comes out as "#ff005c", without its alpha.
  return QStringLiteral("<span style=\"color:%1\">%2</span>%3")
      .arg(QColor::fromRgba(kTaskKeyColor).name(), key.toHtmlEscaped(), title);
}

QString ViewTaskHolder::authorName() const {
  return displayName(m_host.task->author);
}

QString ViewTaskHolder::performerName() const {
  return m_host.performer ? displayName(*m_host.performer)
                          : pick(QStringLiteral("Не назначен"), QStringLiteral("Not assigned"));
}

QString ViewTaskHolder::deadlineText() const {
  return m_host.task->deadline ? formatDateTime(*m_host.task->deadline, true) : QString();
}

QString ViewTaskHolder::createdText() const {
  return formatDateTime(m_host.task->created_at);
}

QVariantList ViewTaskHolder::menu() const {
  QVariantList items;
  for (const TaskMenuItem &item : taskMenuItems(m_host.task->project_order.has_value(), m_host.task->status))
    items.append(QVariant::fromValue(item));
  return items;
}

QVariantList ViewTaskHolder::attachments() const {
  QVariantList rows;
  for (const UploadingAttachmentView &row : uploadingViewsOf(m_host.task->attachments))
    rows.append(QVariant::fromValue(row));
  return rows;
}

// The one way to change m_state after construction. Callers copy the state, change the copy and
// pass it in, so fields that belong together reach QML in one signal. Once the holder is closed,
// the new state is dropped.
void ViewTaskHolder::emitIfAlive(ViewTaskState state) {
  if (isClosed())
    return;
  m_state = std::move(state);
  emit stateChanged();
}

void ViewTaskHolder::run(QCoro::Task<> task, const QString &what) {
  runDetached(std::move(task), QStringLiteral("task view: ") + what);
}

void ViewTaskHolder::start() {
  if (isClosed() || m_started)
    return;
  m_started = true;
  if (m_host.commentId)
    openThread();
}

void ViewTaskHolder::refreshUnreadComments() {
  if (isClosed())
    return;
  int unread = 0;
  bool mention = false;
  // Without local data the values stay 0 and false, which clears any badge taken from the task's
  // snapshot.
  if (LocalOstrel *local = m_parts.local()) {
    unread = local->unreadCommentsOf(projectId(), taskId());
    mention = local->hasUnreadMention(projectId(), taskId());
  }
  if (unread == m_state.unreadComments && mention == m_state.unreadMention)
    return;
  ViewTaskState next = m_state;
  next.unreadComments = unread;
  next.unreadMention = mention;
  emitIfAlive(std::move(next));
}

// The total is the length of the whole comment list. Members are read before the await; after it
// only the guarded pointer is used, because the holder may be gone.
QCoro::Task<> ViewTaskHolder::refreshTotalComments() {
  const QPointer<ViewTaskHolder> self(this);
  std::optional<qsizetype> count;
  try {
    QCoro::Task<QList<CommentView>> reading = m_parts.api().getTaskComments(taskId());
    count = (co_await std::move(reading)).size();
  } catch (...) {
    // The old count stays.
  }
  if (self && count)
    self->changeTotalComments(int(*count));
}

void ViewTaskHolder::changeTotalComments(int count) {
  if (isClosed() || count == m_state.totalComments)
    return;
  ViewTaskState next = m_state;
  next.totalComments = count;
  emitIfAlive(std::move(next));
}

// Events of other tasks are ignored. This only requests a refresh, so several events in a row do
// not each start an API call.
void ViewTaskHolder::onEvent(const NotificationMessageData &event) {
  if (isClosed() || event.task_id != m_host.task->id)
    return;
  m_countsRefresh.request();
}

void ViewTaskHolder::refreshCommentCounts() {
  if (isClosed())
    return;
  // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
  // while the lambda object is gone after this statement and its captures with it. The holder is
  // tested again after the first read, which may outlast it.
  run(
      [](QPointer<ViewTaskHolder> self) -> QCoro::Task<> {
        co_await self->refreshTotalComments();
        if (self)
          self->refreshUnreadComments();
      }(this),
      QStringLiteral("refresh the comment counts"));
}

// From 3 likes and not liked, a press shows 4 at once, and a failed call brings it back to 3. If a
// second press has already turned the like off, the failure of the first one leaves the state
// alone and shows no notice.
QCoro::Task<> ViewTaskHolder::changeLikeStatus() {
  if (isClosed())
    co_return;
  const bool liked = !m_state.viewerLiked;
  ViewTaskState next = m_state;
  next.viewerLiked = liked;
  next.totalLikes += liked ? 1 : -1;
  emitIfAlive(std::move(next));

  const QPointer<ViewTaskHolder> self(this);
  std::exception_ptr failure;
  try {
    QCoro::Task<> liking = m_parts.api().setTaskLike(TaskLike{taskId(), liked});
    co_await std::move(liking);
  } catch (...) {
    // Kept so that the undo runs first and the caller still receives the same exception.
    failure = std::current_exception();
  }
  if (failure) {
    // Undone from the state as it is now: a press meanwhile keeps its own change.
    if (self && !self->isClosed() && self->m_state.viewerLiked == liked) {
      ViewTaskState undone = self->m_state;
      undone.viewerLiked = !liked;
      undone.totalLikes += liked ? -1 : 1;
      self->emitIfAlive(std::move(undone));
      self->m_parts.feedback.notice(failedText());
    }
    std::rethrow_exception(failure);
  }
  if (self && !self->isClosed() && self->m_host.changed)
    co_await self->m_host.changed();
}

// Tries the replica's row first, then the board's current card, then the task the dialog was
// opened with. The description comes from m_state in each case, so a tick that is not saved yet is
// included.
TaskData ViewTaskHolder::currentTaskData() const {
  // The stored row first: an edit made elsewhere while the dialog is open must not be undone.
  if (const Replica *replica = m_parts.replica()) {
    // A row marked deleted is passed over, and the data then comes from the card or the snapshot.
    if (const std::optional<TaskRow> row = replica->task(taskId()); row && !row->deleted) {
      std::optional<QDateTime> deadline;
      if (row->deadline)
        deadline = LocalTimes().at(*row->deadline);
      return TaskData(row->title, m_state.description, row->performerId, deadline,
                      attachmentIdsOf(row->attachments));
    }
  }
  // Holding the shared pointer keeps the card alive while the reference below points into it.
  std::shared_ptr<const TaskView> card = m_host.currentCard ? m_host.currentCard() : nullptr;
  const TaskView &task = card ? *card : *m_host.task;
  QStringList ids;
  for (const AttachmentView &attachment : task.attachments)
    ids.append(attachment.id);
  return TaskData(task.title, m_state.description, task.performer_id, task.deadline, ids);
}

QCoro::Task<bool> ViewTaskHolder::toggleCheckbox(int index) {
  if (isClosed())
    co_return false;
  const std::optional<QString> toggled = toggleNthCheckbox(m_state.description, index);
  if (!toggled)
    co_return false;
  const QString before = m_state.description;
  // The new description must be in m_state before the save, because currentTaskData() takes it
  // from there; otherwise the old text would be sent.
  ViewTaskState next = m_state;
  next.description = *toggled;
  emitIfAlive(std::move(next));

  const QPointer<ViewTaskHolder> self(this);
  try {
    const TaskData data = currentTaskData();
    QCoro::Task<QString> saving = m_parts.api().editTask(taskId(), data);
    co_await std::move(saving);
    if (self && !self->isClosed() && self->m_host.changed)
      co_await self->m_host.changed();
    co_return true;
  } catch (...) {
  }
  if (self && !self->isClosed()) {
    // Only the description is put back, into the state as it is now, so likes and counts that
    // changed during the save are kept.
    ViewTaskState restored = self->m_state;
    restored.description = before;
    self->emitIfAlive(std::move(restored));
  }
  co_return false;
}

void ViewTaskHolder::like() {
  if (!isClosed())
    run(changeLikeStatus(), QStringLiteral("like"));
}

void ViewTaskHolder::tick(int index) {
  if (isClosed())
    return;
  run(
      [](QPointer<ViewTaskHolder> self, int index) -> QCoro::Task<> {
        const bool saved = co_await self->toggleCheckbox(index);
        // A missing checkbox and a failed save both end here with the same notice; a dialog closed
        // meanwhile shows none.
        if (!saved && self && !self->isClosed())
          self->m_parts.feedback.notice(failedText());
      }(this, index),
      QStringLiteral("tick a checkbox"));
}

void ViewTaskHolder::copy(const QString &text) {
  m_parts.copyToClipboard(text);
  m_parts.feedback.notice(pick(QStringLiteral("Скопировано в буфер"), QStringLiteral("Copied to clipboard")));
}

// Takes the value of an item from taskMenuItems(). An unknown value does nothing, and neither does
// an action the host left empty.
void ViewTaskHolder::choose(const QString &value) {
  if (isClosed())
    return;
  const TaskView &task = *m_host.task;
  if (value == QStringLiteral("link")) {
    const std::optional<QString> link = task.getTaskLink(m_host.projectKey);
    copy(link ? m_parts.publicWebAddress + *link : QString());
  } else if (value == QStringLiteral("title")) {
    copy(keyText() + task.title);
  } else if (value == QStringLiteral("archive")) {
    const Action action = archived(task.status) ? m_host.bringBack : m_host.archive;
    if (action)
      run(alertIfFailSync(m_parts.feedback, this, action, false), QStringLiteral("archive"));
  } else if (value == QStringLiteral("decline")) {
    if (m_host.decline)
      run(alertIfFailSync(m_parts.feedback, this, m_host.decline, false), QStringLiteral("decline"));
  }
}

void ViewTaskHolder::edit() {
  if (!isClosed() && m_host.edit)
    m_host.edit(currentTaskData());
}

void ViewTaskHolder::openLink(const QString &link) {
  if (!isClosed() && m_host.link)
    m_host.link(link);
}

void ViewTaskHolder::openAttachment(int index) {
  // The index comes from QML and is checked against the snapshot's list, the same one
  // attachments() shows.
  if (isClosed() || index < 0 || index >= m_host.task->attachments.size() || !m_parts.openAttachment)
    return;
  const AttachmentView view =
      UploadingAttachmentView::from(m_host.task->attachments.at(index)).toAttachmentView();
  // The lambda holds its own copies of the opener and the attachment, so it needs nothing from
  // this holder when it runs.
  alertIfFail(m_parts.feedback, this, [open = m_parts.openAttachment, view] { return open(view); })();
}

void ViewTaskHolder::markCommentsRead() {
  // Marking comes before the refresh, which reads the marks back from the same local data; the
  // other way round the old badge would stay.
  if (LocalOstrel *local = m_parts.local())
    local->markTaskCommentsRead(projectId(), taskId());
  refreshUnreadComments();
}

void ViewTaskHolder::openThread() {
  if (isClosed() || m_threadOpen)
    return;
  markCommentsRead();
  m_threadOpen = true;
  emit threadOpenChanged();
}

void ViewTaskHolder::threadClosed() {
  if (isClosed() || !m_threadOpen)
    return;
  // Comments that arrived while the thread was open may have been counted as unread by an event,
  // so they are marked once more after closing. The check above makes a repeated close harmless to
  // the marks and signals.
  m_threadOpen = false;
  emit threadOpenChanged();
  markCommentsRead();
}

} // namespace ostrel
