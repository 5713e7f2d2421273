#pragma once

#include "app/kit/alert_if_fail.h"
#include "app/kit/feedback.h"
#include "app/kit/once_per_turn.h"
#include "app/kit/screen_holder.h"
#include "app/live/live_messages.h"
#include "app/page/task/uploading_attachment_view.h"
#include "shared/model/views.h"
#include "shared/ostrel_api.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class LocalOstrel;
class Replica;

// The task view's changing values; every change is a new value.
class ViewTaskState {
  Q_GADGET
  Q_PROPERTY(bool viewerLiked MEMBER viewerLiked)
  Q_PROPERTY(int totalLikes MEMBER totalLikes)
  Q_PROPERTY(int totalComments MEMBER totalComments)
  Q_PROPERTY(int unreadComments MEMBER unreadComments)
  Q_PROPERTY(bool unreadMention MEMBER unreadMention)
  Q_PROPERTY(QString description MEMBER description)
  // The counts as the bottom row shows them: empty below 1.
  Q_PROPERTY(QString likesText READ likesText)
  Q_PROPERTY(QString commentsText READ commentsText)
  // The comment button's badges show only while comments are unread.
  Q_PROPERTY(bool badges READ badges)

public:
  bool viewerLiked = false;
  int totalLikes = 0;
  int totalComments = 0;
  int unreadComments = 0;
  bool unreadMention = false;
  QString description;

  static ViewTaskState of(const TaskView &task);
  QString likesText() const;
  QString commentsText() const;
  bool badges() const { return unreadComments > 0; }
  bool operator==(const ViewTaskState &) const = default;
};

// The colour of a task key in the header.
inline constexpr QRgb kTaskKeyColor = 0xFFFF005C;

// One item of the task view's corner menu.
class TaskMenuItem {
  Q_GADGET
  Q_PROPERTY(QString value MEMBER value)
  Q_PROPERTY(QString icon MEMBER icon)
  Q_PROPERTY(QString label MEMBER label)

public:
  QString value; // "link", "title", "archive" or "decline"
  QString icon;  // the kit's icon name
  QString label;
  bool operator==(const TaskMenuItem &) const = default;
};

// The corner menu of a task in `status`, numbered or not, in the current language.
QList<TaskMenuItem> taskMenuItems(bool numbered, const QString &status);

// What the task view reads and where it goes; every reference outlives the holder.
struct ViewTaskParts {
  // The open replica's data API, or null without local mode.
  std::function<LocalOstrel *()> local;
  // The open replica, or null.
  std::function<const Replica *()> replica;
  // The data API object for the next call.
  std::function<OstrelApi &()> api;
  Feedback &feedback;
  std::function<MessageSubscription(QStringList types, std::function<void(const NotificationMessageData &)>)>
      subscribeMessages;
  std::function<void(const QString &text)> copyToClipboard;
  // Opens an attachment with the system's program for it.
  std::function<QCoro::Task<>(AttachmentView)> openAttachment;
  QString publicWebAddress;
};

// What the board hands the dialog and hears from it.
struct ViewTaskHost {
  QString projectKey;
  std::shared_ptr<const TaskView> task;
  OstrelUser viewer;
  std::optional<OstrelUser> performer;
  // The comment the thread opens at, right after the first build.
  std::optional<QString> commentId;
  std::function<void(const TaskData &)> edit;
  Action archive;
  Action bringBack;
  Action decline;
  // The board reloads.
  std::function<QCoro::Task<>()> changed;
  std::function<void(const QString &link)> link;
  // The board's card of this task as it is now, or null: what a save keeps without a replica.
  std::function<std::shared_ptr<const TaskView>()> currentCard;
};

// The state behind the task view dialog: likes, comment counts and unread marks, the description
// with its ticked checkboxes, the header, the corner menu and the comment thread's opening and
// closing. Made when the dialog first builds, closed with it.
class ViewTaskHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the board that opens the task view")
  Q_PROPERTY(ostrel::ViewTaskState state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString taskId READ taskId CONSTANT)
  Q_PROPERTY(QString projectId READ projectId CONSTANT)
  Q_PROPERTY(QVariant viewer READ viewer CONSTANT)
  // "ABC-7: " for a numbered task, else empty; then the title.
  Q_PROPERTY(QString keyText READ keyText CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  // Both as rich text for the header: the key in the accent red, the title escaped.
  Q_PROPERTY(QString headerRich READ headerRich CONSTANT)
  Q_PROPERTY(QString authorName READ authorName NOTIFY labelsChanged)
  Q_PROPERTY(QString performerName READ performerName NOTIFY labelsChanged)
  // Empty without a deadline: no deadline row.
  Q_PROPERTY(QString deadlineText READ deadlineText NOTIFY labelsChanged)
  Q_PROPERTY(QString createdText READ createdText NOTIFY labelsChanged)
  Q_PROPERTY(QVariantList menu READ menu NOTIFY labelsChanged)
  Q_PROPERTY(QVariantList attachments READ attachments CONSTANT)
  // The comment sheet is open.
  Q_PROPERTY(bool threadOpen READ threadOpen NOTIFY threadOpenChanged)

public:
  ViewTaskHolder(ViewTaskParts parts, ViewTaskHost host, QObject *parent = nullptr);
  ~ViewTaskHolder() override;

  const ViewTaskState &state() const { return m_state; }
  QString taskId() const;
  QString projectId() const { return m_host.task->project_id; }
  QVariant viewer() const;
  QString keyText() const;
  QString title() const { return m_host.task->title; }
  QString headerRich() const;
  QString authorName() const;
  QString performerName() const;
  QString deadlineText() const;
  QString createdText() const;
  QVariantList menu() const;
  QVariantList attachments() const;
  bool threadOpen() const { return m_threadOpen; }

  // The dialog is built: the thread opens when the host named a comment.
  Q_INVOKABLE void start();

  void refreshUnreadComments();
  QCoro::Task<> refreshTotalComments();
  Q_INVOKABLE void changeTotalComments(int count);
  // Optimistic; a failure undoes it, shows "Не удалось!" / "Failed" and is raised again.
  QCoro::Task<> changeLikeStatus();
  // False, with nothing saved, when the description has no such checkbox or the save failed.
  QCoro::Task<bool> toggleCheckbox(int index);
  // The task as stored now, with the description shown here.
  TaskData currentTaskData() const;

  // The dialog's gestures.
  Q_INVOKABLE void like();
  Q_INVOKABLE void tick(int index);
  Q_INVOKABLE void choose(const QString &value);
  Q_INVOKABLE void edit();
  Q_INVOKABLE void openLink(const QString &link);
  Q_INVOKABLE void openAttachment(int index);
  // The thread: read marks before it opens and after it closes.
  Q_INVOKABLE void openThread();
  Q_INVOKABLE void threadClosed();

signals:
  void stateChanged();
  void labelsChanged();
  void threadOpenChanged();

protected:
  void cancelWork() override;

private:
  void emitIfAlive(ViewTaskState state);
  void markCommentsRead();
  void onEvent(const NotificationMessageData &event);
  void refreshCommentCounts();
  void copy(const QString &text);
  void run(QCoro::Task<> task, const QString &what);

  ViewTaskParts m_parts;
  ViewTaskHost m_host;
  ViewTaskState m_state;
  bool m_started = false;
  bool m_threadOpen = false;
  std::optional<MessageSubscription> m_messages;
  // A write of many comments on the task reads its counts once.
  OncePerTurn m_countsRefresh{this, [this] { refreshCommentCounts(); }};
  QMetaObject::Connection m_languageChange;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::ViewTaskState)
Q_DECLARE_METATYPE(ostrel::TaskMenuItem)
