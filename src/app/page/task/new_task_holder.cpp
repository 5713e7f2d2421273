/*
 * Holds the input of the task editor, for a new task or one being edited, and passes it to the
 * save callback. Each edit copies the input, changes one part and hands the copy to emitIfAlive,
 * which stores it and tells the view; edits by the user also report through markDirty. Files take
 * a longer way: they are picked, added one by one through addAttachment, shown as local drafts and
 * refreshed whenever the attachment store changes.
 */
#include "app/page/task/new_task_holder.h"

#include "app/kit/alert_if_fail.h"
#include "app/l10n/app_localizations.h"
#include "app/utils/formatters.h"
#include "shared/attachments/attachment_store.h"
#include "shared/utils/run_detached.h"

#include <QPointer>

namespace ostrel {

// Local midnight stands for a deadline with a date only. At UTC+3 a deadline of 21:00 UTC is 00:00
// local and so has no time.
bool TaskDataInput::hasTime() const {
  return deadline && deadline->toLocalTime().time() != QTime(0, 0);
}

// The attachments are taken over even when there is no task data.
TaskDataInput TaskDataInput::of(const std::optional<TaskData> &data,
                                const QList<AttachmentView> &attachments) {
  TaskDataInput input;
  if (data) {
    input.title = data->title;
    input.description = data->description;
    input.performerId = data->performer_id;
    input.deadline = data->deadline;
  }
  input.attachments = uploadingViewsOf(attachments);
  return input;
}

QVariantList TaskDataInput::attachmentList() const {
  QVariantList rows;
  for (const UploadingAttachmentView &row : attachments)
    rows.append(QVariant::fromValue(row));
  return rows;
}

QList<AttachmentView> TaskDataInput::attachmentViews() const {
  QList<AttachmentView> views;
  for (const UploadingAttachmentView &row : attachments)
    views.append(row.toAttachmentView());
  return views;
}

TaskData TaskDataInput::taskData() const {
  QStringList ids;
  for (const UploadingAttachmentView &row : attachments)
    ids.append(row.id);
  return TaskData(title, description, performerId, deadline, ids);
}

// The presence of dataToEdit decides whether this is an edit, and the same value fills the first
// input.
NewTaskHolder::NewTaskHolder(NewTaskParts parts, QList<OstrelUser> candidates,
                             const QList<AttachmentView> &attachments,
                             const std::optional<TaskData> &dataToEdit, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)), m_editing(dataToEdit.has_value()),
      m_input(TaskDataInput::of(dataToEdit, attachments)),
      m_performer(UserSelectionCallbacks{
                      .selected =
                          [this](const std::optional<OstrelUser> &user) {
                            updateSelectedUser(user ? std::optional(user->id) : std::nullopt);
                          },
                      .typed = [this](const QString &) { markDirty(); },
                  },
                  this) {
  m_performer.setCandidates(std::move(candidates));
  m_performer.setSelected(m_input.performerId);
  // dateText and timeText are worded in the current language, so the view has to read them again
  // although the input is the same.
  m_languageChange = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this, [this] {
    if (!isClosed())
      emit inputChanged();
  });
}

// Closing here lets cancelWork reach this class's override; from the base destructor a virtual
// call would no longer get to it.
NewTaskHolder::~NewTaskHolder() {
  close();
}

void NewTaskHolder::cancelWork() {
  disconnect(m_storeChanges);
  disconnect(m_languageChange);
}

// After construction m_input is replaced nowhere else. The closed test is repeated here because
// callers may have run the dirty callback just before.
void NewTaskHolder::emitIfAlive(TaskDataInput input) {
  if (isClosed())
    return;
  m_input = std::move(input);
  emit inputChanged();
}

void NewTaskHolder::markDirty() {
  if (!isClosed() && m_parts.dirty)
    m_parts.dirty();
}

QString NewTaskHolder::dateText() const {
  return m_input.deadline ? formatDate(*m_input.deadline)
                          : pick(QStringLiteral("выставить"), QStringLiteral("set"));
}

QString NewTaskHolder::timeText() const {
  return m_input.hasTime() ? formatTime(*m_input.deadline)
                           : pick(QStringLiteral("время"), QStringLiteral("time"));
}

QDate NewTaskHolder::pickerDate() const {
  return m_input.deadline ? m_input.deadline->toLocalTime().date() : QDate::currentDate();
}

// Without a set time the picker starts at the current hour and minute 0: at 14:37 it shows 14:00.
int NewTaskHolder::pickerHour() const {
  return m_input.hasTime() ? m_input.deadline->toLocalTime().time().hour() : QTime::currentTime().hour();
}

int NewTaskHolder::pickerMinute() const {
  return m_input.hasTime() ? m_input.deadline->toLocalTime().time().minute() : 0;
}

// Text equal to the stored one is ignored, so a field that reports its own value back does not
// mark the task as changed.
void NewTaskHolder::updateTitle(const QString &text) {
  if (isClosed() || text == m_input.title)
    return;
  markDirty();
  TaskDataInput next = m_input;
  next.title = text;
  emitIfAlive(std::move(next));
}

void NewTaskHolder::updateDescription(const QString &text) {
  if (isClosed() || text == m_input.description)
    return;
  markDirty();
  TaskDataInput next = m_input;
  next.description = text;
  emitIfAlive(std::move(next));
}

// Choosing the same performer again is not an edit, but the input is still announced.
void NewTaskHolder::updateSelectedUser(const std::optional<QString> &id) {
  if (isClosed())
    return;
  if (id != m_input.performerId)
    markDirty();
  TaskDataInput next = m_input;
  next.performerId = id;
  emitIfAlive(std::move(next));
}

void NewTaskHolder::updateDeadlineDate(const std::optional<QDate> &date) {
  if (isClosed())
    return;
  // The day is compared and kept in local time, as the pickers show it; the stored deadline may be
  // in another zone.
  const std::optional<QDateTime> local =
      m_input.deadline ? std::optional(m_input.deadline->toLocalTime()) : std::nullopt;
  const std::optional<QDate> current = local ? std::optional(local->date()) : std::nullopt;
  if (current != date)
    markDirty();
  TaskDataInput next = m_input;
  // A new day keeps the set time: 3 May 18:30 moved to 5 May gives 5 May 18:30, with seconds
  // dropped. A first date starts at midnight, which means no time, and clearing the date clears
  // the time with it.
  if (date) {
    // The hour and minute are kept on the clock: on a day the clock changes, not 24 h later.
    const QTime time = local ? QTime(local->time().hour(), local->time().minute()) : QTime(0, 0);
    next.deadline = QDateTime(*date, time, Qt::LocalTime);
  } else {
    next.deadline.reset();
  }
  emitIfAlive(std::move(next));
}

void NewTaskHolder::updateDeadlineTime(const std::optional<QTime> &time) {
  if (isClosed())
    return;
  TaskDataInput next = m_input;
  // A time alone cannot be stored without a day, so the input is announced again as it was.
  if (!m_input.deadline) {
    if (time)
      markDirty();
    emitIfAlive(std::move(next));
    return;
  }
  const QDateTime local = m_input.deadline->toLocalTime();
  // Seconds are left out of the comparison because the pickers do not show them: 18:30 chosen over
  // a stored 18:30:45 is no change.
  const QTime shown(local.time().hour(), local.time().minute());
  if (!time || *time != shown)
    markDirty();
  // Clearing the time sets local midnight, which hasTime reads as no time; the day stays.
  next.deadline =
      QDateTime(local.date(), time ? QTime(time->hour(), time->minute()) : QTime(0, 0), Qt::LocalTime);
  emitIfAlive(std::move(next));
}

void NewTaskHolder::addLocalDraft(const QString &id, const QString &name) {
  if (isClosed())
    return;
  // The store is followed from the first draft on. If it is not available yet, the connection
  // stays empty and the next draft tries again.
  if (!m_storeChanges) {
    if (AttachmentStore *store = m_parts.store ? m_parts.store() : nullptr)
      m_storeChanges = store->subscribeChanges(this, [this] { onStoreChanged(); });
  }
  TaskDataInput next = m_input;
  next.attachments.append(UploadingAttachmentView::fromLocalDraft(id, name));
  emitIfAlive(std::move(next));
}

void NewTaskHolder::onStoreChanged() {
  if (isClosed())
    return;
  const std::optional<QList<UploadingAttachmentView>> refreshed =
      refreshedDrafts(m_input.attachments, m_parts.replica ? m_parts.replica() : nullptr);
  // No value means there is nothing new to show, so the view is not told.
  if (!refreshed)
    return;
  TaskDataInput next = m_input;
  next.attachments = *refreshed;
  emitIfAlive(std::move(next));
}

void NewTaskHolder::removeFile(int index) {
  if (isClosed())
    return;
  markDirty();
  if (index < 0 || index >= m_input.attachments.size())
    return;
  // The row leaves the input before the store is touched, so a store change raised by the removal
  // finds a list without it.
  TaskDataInput next = m_input;
  const UploadingAttachmentView removed = next.attachments.takeAt(index);
  emitIfAlive(std::move(next));
  // Only a local draft is deleted from the store. Another attachment merely drops out of the list
  // and thus out of the ids that are saved.
  if (removed.localDraft) {
    if (AttachmentStore *store = m_parts.store ? m_parts.store() : nullptr)
      store->removeUnbound(removed.id);
  }
}

void NewTaskHolder::pickAttachments(const QString &source) {
  if (isClosed())
    return;
  // The signal is sent without a picker too, so whoever waits for the end of the pick is not left
  // waiting.
  if (!m_parts.picker) {
    emit pickFinished();
    return;
  }
  // Whatever is not "gallery" opens the file dialog.
  const PickSource way = source == QStringLiteral("gallery") ? PickSource::gallery : PickSource::files;
  // The lambda captures nothing and takes its values as parameters, because a coroutine copies
  // parameters into its frame, while captures would be gone with the temporary lambda at the first
  // suspension.
  runDetached(
      [](QPointer<NewTaskHolder> self, AttachmentPicker *picker, PickSource way) -> QCoro::Task<> {
        QCoro::Task<std::optional<QList<PickedFile>>> picking = pickAttachmentFiles(self, *picker, way);
        const std::optional<QList<PickedFile>> files = co_await std::move(picking);
        if (!self || self->isClosed())
          co_return;
        emit self->pickFinished();
        if (files)
          self->addFiles(*files);
      }(this, m_parts.picker, way),
      QStringLiteral("task editor: pick files"));
}

void NewTaskHolder::addFiles(const QList<PickedFile> &files) {
  for (const PickedFile &file : files) {
    // Tested for each file, since the callbacks run in the loop may close the screen.
    if (isClosed())
      return;
    markDirty();
    if (!m_parts.addAttachment)
      continue;
    // Each file has its own guarded call and the loop does not wait for it, so a file that fails
    // does not hold back the others.
    alertIfFail(m_parts.feedback, this,
                [self = QPointer<NewTaskHolder>(this), path = file.path] { return addFile(self, path); })();
  }
}

// The path is taken by value so it lives through the wait. If no row comes back, no draft is
// added.
QCoro::Task<> NewTaskHolder::addFile(QPointer<NewTaskHolder> self, QString path) {
  if (!self)
    co_return;
  QCoro::Task<std::optional<AttachmentOutboxRow>> adding = self->m_parts.addAttachment(path);
  const std::optional<AttachmentOutboxRow> row = co_await std::move(adding);
  if (self && row)
    self->addLocalDraft(row->id, row->name);
}

void NewTaskHolder::openFile(int index) {
  if (isClosed() || index < 0 || index >= m_input.attachments.size() || !m_parts.openAttachment)
    return;
  const UploadingAttachmentView &row = m_input.attachments.at(index);
  // An attachment that is still uploading is not opened.
  if (row.uploading())
    return;
  // The callback and the view are copied into the lambda, so a later change of the list does not
  // affect the file being opened.
  alertIfFail(m_parts.feedback, this,
              [open = m_parts.openAttachment, view = row.toAttachmentView()] { return open(view); })();
}

// Runs as the button's work and reads m_input at that moment, so the input saved is the one
// current then. The holder is tested again because it may have closed since the press.
QCoro::Task<> NewTaskHolder::saveNow(QPointer<NewTaskHolder> self) {
  if (self && !self->isClosed() && self->m_parts.save)
    self->m_parts.save(self->m_input.taskData(), self->m_input.attachmentViews());
  co_return;
}

void NewTaskHolder::save(SaveButtonHolder *button) {
  if (isClosed() || !button || !m_input.canSave())
    return;
  button->press(m_parts.feedback, this, [self = QPointer<NewTaskHolder>(this)] { return saveNow(self); });
}

} // namespace ostrel
