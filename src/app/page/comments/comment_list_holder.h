#pragma once

#include "app/kit/feedback.h"
#include "app/kit/once_per_turn.h"
#include "app/kit/screen_holder.h"
#include "app/live/live_messages.h"
#include "app/page/comments/comment_list_state.h"
#include "app/page/comments/comment_rows.h"
#include "app/page/comments/mention_controller.h"
#include "app/page/task/attachment_picker.h"
#include "shared/attachments/attachment_store.h"
#include "shared/model/attachment_outbox_row.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

// The quiet time after the last edit before the input's text is kept as the task's draft.
inline constexpr std::chrono::milliseconds kCommentDraftSaveDelay{400};

// What the comment thread reads and writes through; every reference outlives the holder.
struct CommentListParts {
  // The data API object of the moment.
  std::function<OstrelApi &()> api;
  std::function<QCoro::Task<std::optional<QString>>(QString taskId)> loadDraft;
  // A blank text removes the draft.
  std::function<QCoro::Task<>(QString taskId, QString text)> saveDraft;
  // In-app events of these types, from now on.
  std::function<MessageSubscription(QStringList types,
                                    std::function<void(const NotificationMessageData &)> listener)>
      subscribe;
  Feedback &feedback;
  // A picked file into the open replica's outbox, unbound; none without a replica.
  std::function<QCoro::Task<std::optional<AttachmentOutboxRow>>(QString path)> addAttachment;
  // The open replica's attachment store, or null.
  std::function<AttachmentStore *()> store;
  // The open replica, or null.
  std::function<const Replica *()> replica;
  // Binds the sent files to the stored comment and uploads them.
  std::function<void(const QList<AttachmentView> &, const QString &commentId, const QString &taskId)>
      bindComment;
  std::function<QCoro::Task<>(AttachmentView)> openAttachment;
  // None: the paperclip's files are dropped.
  AttachmentPicker *picker = nullptr;
  std::chrono::milliseconds draftSaveDelay = kCommentDraftSaveDelay;
};

// The comment thread of one task: its comments (newest first; the newest context card apart),
// the input's text and draft, sending, the members that mentions name, and each comment's menu
// and checkboxes. In-app events about the task's comments load the list again.
class CommentListHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
  Q_PROPERTY(ostrel::CommentRowsModel *rows READ rows CONSTANT)
  Q_PROPERTY(bool hasContextCard READ hasContextCard NOTIFY stateChanged)
  Q_PROPERTY(QString contextCardBody READ contextCardBody NOTIFY stateChanged)
  Q_PROPERTY(QString contextCardTime READ contextCardTime NOTIFY stateChanged)
  Q_PROPERTY(QString text READ text NOTIFY stateChanged)
  Q_PROPERTY(int fieldKey READ fieldKey NOTIFY fieldKeyChanged)
  Q_PROPERTY(bool autofocus READ autofocus NOTIFY stateChanged)
  Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged)
  // UploadingAttachmentView values: the files chosen for the next comment.
  Q_PROPERTY(QVariantList drafts READ drafts NOTIFY stateChanged)
  Q_PROPERTY(QList<ostrel::MentionCandidate> members READ members NOTIFY membersChanged)
  Q_PROPERTY(QStringList memberNames READ memberNames NOTIFY membersChanged)
  Q_PROPERTY(QVariantMap membersById READ membersById NOTIFY membersChanged)

public:
  // QML's: over the app's data API, drafts, live events and overlay.
  explicit CommentListHolder(QObject *parent = nullptr);
  explicit CommentListHolder(CommentListParts parts, QObject *parent = nullptr);
  ~CommentListHolder() override { close(); }

  const CommentListState &state() const { return m_state; }
  bool loaded() const { return m_state.comments.has_value(); }
  CommentRowsModel *rows() { return &m_rows; }
  // The listed comments, newest first: every one but the context cards.
  const QList<CommentView> &shownComments() const { return m_rows.comments(); }
  bool hasContextCard() const { return m_contextCard.has_value(); }
  QString contextCardBody() const;
  QString contextCardTime() const;
  const std::optional<CommentView> &contextCard() const { return m_contextCard; }
  QString text() const { return m_state.text; }
  int fieldKey() const { return m_state.fieldKey; }
  bool autofocus() const { return m_state.autofocus; }
  bool canSend() const { return m_state.canSend(); }
  QVariantList drafts() const;
  const QList<MentionCandidate> &members() const { return m_members; }
  QStringList memberNames() const;
  QVariantMap membersById() const;

  // The sheet is built for the task, for the viewer the task view was given: the draft is
  // restored, the members load and the first load runs through the failure alert.
  void start(const QString &taskId, const QString &projectId, const OstrelUser &viewer);
  // QML's: the viewer as the task view hands it, {id, email, name, ownerId}.
  Q_INVOKABLE void start(const QString &taskId, const QString &projectId, const QVariantMap &viewer);
  // Loads the comments; the first load subscribes to the task's in-app comment events.
  QCoro::Task<> fetchComments();
  // The input's text changed: kept now, saved as the draft after the quiet time.
  Q_INVOKABLE void onMessageEdit(const QString &text);
  // Sends the text (mentions already upgraded), showing it at once as a pending comment.
  QCoro::Task<> onSend(QString text);
  // The send button and Enter: sends through the failure alert while `canSend` holds.
  Q_INVOKABLE void send(const QString &text);
  // The text with every typed mention of a loaded member turned into that member's link.
  Q_INVOKABLE QString upgraded(const QString &text) const;

  // The menu of the listed comment at `row`: {value, label} each.
  Q_INVOKABLE QVariantList menu(int row) const;
  // "copy": its raw text onto the clipboard; "delete": asked first, then deleted and reloaded.
  Q_INVOKABLE void chooseMenu(int row, const QString &value);
  // The comment's n-th checkbox was ticked or cleared: saved, then reloaded.
  Q_INVOKABLE void toggleCheckbox(int row, int index);
  // Whether the listed comment at `row` can tick its checkboxes.
  Q_INVOKABLE bool checkable(int row) const;

  // The pick sheet's way ("gallery" or "files"): each picked file becomes a draft.
  Q_INVOKABLE void pickAttachments(const QString &source);
  // Puts a picked file into the outbox and appends it to the drafts.
  QCoro::Task<> addAttachment(QString path);
  // Drops one draft and its unbound outbox file.
  Q_INVOKABLE void removeDraft(int index);
  // Opens an attachment of the listed comment at `row`.
  Q_INVOKABLE void openAttachment(int row, int index);

signals:
  void stateChanged();
  // A fresh input is to be built, showing `text`.
  void fieldKeyChanged();
  void membersChanged();
  // The number of comments the thread holds, context cards included: after each load and send.
  void countChanged(int count);
  // The pickers have returned (or there are none).
  void pickFinished();

protected:
  void cancelWork() override;

private:
  QCoro::Task<> restoreDraft();
  QCoro::Task<> loadMembers();
  QCoro::Task<> deleteComment(QString commentId);
  QCoro::Task<> editComment(QString commentId, QString text);
  void emitIfAlive(CommentListState state);
  void saveDraftNow(const QString &text);
  void reloadDetached();
  void onStoreChanged();
  void alertIfFailAdd(const QString &path);
  const CommentView *listed(int row) const;

  CommentListParts m_parts;
  QString m_taskId;
  QString m_projectId;
  OstrelUser m_viewer;
  CommentListState m_state;
  std::optional<CommentView> m_contextCard;
  CommentRowsModel m_rows;
  QList<MentionCandidate> m_members;
  MessageSubscription m_events;
  // A write of many comments on this task reloads the thread once.
  OncePerTurn m_reload{this, [this] { reloadDetached(); }};
  QMetaObject::Connection m_storeChanges;
  bool m_subscribed = false;
  QTimer m_draftTimer;
  // Sends whose comment call has not ended: their text stays the stored draft meanwhile.
  int m_sending = 0;
  int m_nextFieldKey = 1;
};

} // namespace ostrel
