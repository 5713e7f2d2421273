#pragma once

#include "app/kit/feedback.h"
#include "app/kit/save_button_holder.h"
#include "app/kit/screen_holder.h"
#include "app/kit/user_selection.h"
#include "app/page/task/attachment_picker.h"
#include "app/page/task/uploading_attachment_view.h"
#include "shared/model/attachment_outbox_row.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QTime>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ostrel {

class AttachmentStore;
class Replica;

// The task editor's typed task; every change is a new value.
class TaskDataInput {
  Q_GADGET
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString description MEMBER description)
  Q_PROPERTY(QString performerId READ performerText)
  Q_PROPERTY(bool hasDeadline READ hasDeadline)
  // The deadline's local time of day is not 00:00.
  Q_PROPERTY(bool hasTime READ hasTime)
  Q_PROPERTY(QVariantList attachments READ attachmentList)
  // The title holds more than white space.
  Q_PROPERTY(bool canSave READ canSave)

public:
  QString title;
  QString description;
  std::optional<QString> performerId;
  std::optional<QDateTime> deadline;
  QList<UploadingAttachmentView> attachments;

  static TaskDataInput of(const std::optional<TaskData> &data, const QList<AttachmentView> &attachments);
  QString performerText() const { return performerId.value_or(QString()); }
  bool hasDeadline() const { return deadline.has_value(); }
  bool hasTime() const;
  QVariantList attachmentList() const;
  bool canSave() const { return !title.trimmed().isEmpty(); }
  // What a save hands over: title and description as typed, every row's id (drafts too).
  TaskData taskData() const;
  QList<AttachmentView> attachmentViews() const;
  bool operator==(const TaskDataInput &) const = default;
};

// What the task editor reads and where it goes; every reference outlives the holder.
struct NewTaskParts {
  Feedback &feedback;
  // The host's unsaved-changes flag.
  std::function<void()> dirty;
  std::function<void(const TaskData &data, const QList<AttachmentView> &attachments)> save;
  // A picked file into the open replica's outbox, unbound; none without a replica.
  std::function<QCoro::Task<std::optional<AttachmentOutboxRow>>(QString path)> addAttachment;
  // The open replica's attachment store, or null.
  std::function<AttachmentStore *()> store;
  // The open replica, or null.
  std::function<const Replica *()> replica;
  // Null: no files can be picked.
  AttachmentPicker *picker = nullptr;
  std::function<QCoro::Task<>(AttachmentView)> openAttachment;
};

// The state behind the task editor: the typed task, its deadline rules in local time, the
// picked files as drafts that turn into plain rows once uploaded, and the performer field.
class NewTaskHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the board that opens the task editor")
  Q_PROPERTY(ostrel::TaskDataInput input READ input NOTIFY inputChanged)
  Q_PROPERTY(ostrel::UserSelection *performer READ performer CONSTANT)
  Q_PROPERTY(bool editing READ editing CONSTANT)
  // The deadline row's buttons: the date or "выставить" / "set", the time or "время" / "time".
  Q_PROPERTY(QString dateText READ dateText NOTIFY inputChanged)
  Q_PROPERTY(QString timeText READ timeText NOTIFY inputChanged)
  // Where the pickers open: the deadline's local date or today; its time or the current hour.
  Q_PROPERTY(QDate pickerDate READ pickerDate NOTIFY inputChanged)
  Q_PROPERTY(int pickerHour READ pickerHour NOTIFY inputChanged)
  Q_PROPERTY(int pickerMinute READ pickerMinute NOTIFY inputChanged)

public:
  NewTaskHolder(NewTaskParts parts, QList<OstrelUser> candidates, const QList<AttachmentView> &attachments,
                const std::optional<TaskData> &dataToEdit, QObject *parent = nullptr);
  ~NewTaskHolder() override;

  const TaskDataInput &input() const { return m_input; }
  UserSelection *performer() { return &m_performer; }
  bool editing() const { return m_editing; }
  QString dateText() const;
  QString timeText() const;
  QDate pickerDate() const;
  int pickerHour() const;
  int pickerMinute() const;

  Q_INVOKABLE void updateTitle(const QString &text);
  Q_INVOKABLE void updateDescription(const QString &text);
  void updateSelectedUser(const std::optional<QString> &id);
  void updateDeadlineDate(const std::optional<QDate> &date);
  void updateDeadlineTime(const std::optional<QTime> &time);
  void addLocalDraft(const QString &id, const QString &name);
  Q_INVOKABLE void removeFile(int index);

  // The pickers' answers and the row's close icons.
  Q_INVOKABLE void pickDate(QDate date) { updateDeadlineDate(date); }
  Q_INVOKABLE void clearDate() { updateDeadlineDate(std::nullopt); }
  Q_INVOKABLE void pickTime(int hour, int minute) { updateDeadlineTime(QTime(hour, minute)); }
  Q_INVOKABLE void clearTime() { updateDeadlineTime(std::nullopt); }
  // The pick sheet's way, "gallery" or "files"; `pickFinished` follows either way.
  Q_INVOKABLE void pickAttachments(const QString &source);
  // Each file is stored without waiting for the one before; its draft row follows its store.
  void addFiles(const QList<PickedFile> &files);
  Q_INVOKABLE void openFile(int index);
  // The Save button.
  Q_INVOKABLE void save(ostrel::SaveButtonHolder *button);

signals:
  void inputChanged();
  void pickFinished();

protected:
  void cancelWork() override;

private:
  void emitIfAlive(TaskDataInput input);
  void markDirty();
  void onStoreChanged();
  static QCoro::Task<> addFile(QPointer<NewTaskHolder> self, QString path);
  static QCoro::Task<> saveNow(QPointer<NewTaskHolder> self);

  NewTaskParts m_parts;
  bool m_editing = false;
  TaskDataInput m_input;
  UserSelection m_performer;
  QMetaObject::Connection m_storeChanges;
  QMetaObject::Connection m_languageChange;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::TaskDataInput)
