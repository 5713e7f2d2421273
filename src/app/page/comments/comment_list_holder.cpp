/*
 * Runs the comment thread of one task: loading, sending, editing and deleting comments, and
 * keeping the unsent text and attachments. start() works once and sets off the stored draft, the
 * members and the first fetch independently; that fetch also subscribes to messages that ask for a
 * reload. State is mostly copied, changed and handed to emitIfAlive(), which rebuilds the rows and
 * the context card only for a new list, while typing changes the text in place. A sent comment
 * appears at once and is replaced by the stored one in the next fetchComments(), or taken back on
 * failure.
 */
#include "app/page/comments/comment_list_holder.h"

#include "app/comment_markers.h"
#include "app/current_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/l10n/app_localizations.h"
#include "app/local/attachment_service.h"
#include "app/local/comment_draft_store.h"
#include "app/local/local_mode.h"
#include "app/markdown/markdown_parts.h"
#include "app/utils/formatters.h"
#include "shared/utils/run_detached.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

namespace ostrel {

// The API, the stores and the replica are looked up at each call and not held from construction;
// only the feedback and the picker are fixed here.
CommentListHolder::CommentListHolder(QObject *parent)
    : CommentListHolder(
          CommentListParts{
              .api = []() -> OstrelApi & { return ostrel(); },
              .loadDraft =
                  [](QString taskId) { return CommentDraftStore::instance().load(std::move(taskId)); },
              .saveDraft =
                  [](QString taskId, QString text) {
                    return CommentDraftStore::instance().save(std::move(taskId), std::move(text));
                  },
              .subscribe =
                  [](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
                    return subscribeToMessages(std::move(types), std::move(listener));
                  },
              .feedback = AppOverlay::instance(),
              .addAttachment = [](QString path) { return AttachmentService::instance().add(path); },
              .store = [] { return AttachmentService::instance().store(); },
              .replica = []() -> const Replica * { return LocalMode::instance().replica(); },
              .bindComment =
                  [](const QList<AttachmentView> &attachments, const QString &commentId,
                     const QString &taskId) {
                    AttachmentService::instance().bindComment(attachments, commentId, taskId);
                  },
              .openAttachment = [](AttachmentView view) { return AttachmentService::instance().open(view); },
              .picker = &QuickAttachmentPicker::instance(),
          },
          parent) {}

CommentListHolder::CommentListHolder(CommentListParts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)), m_rows(this) {
  // The key changes whenever code, not the user, replaces the text of the input: on a restored
  // draft, a send and a failed send.
  m_state.fieldKey = m_nextFieldKey++;
  // Each edit restarts the timer, so the draft is written once typing has paused for the whole
  // delay.
  m_draftTimer.setSingleShot(true);
  m_draftTimer.setInterval(m_parts.draftSaveDelay);
  connect(&m_draftTimer, &QTimer::timeout, this, [this] {
    if (!isClosed())
      saveDraftNow(m_state.text);
  });
}

// Stopping the timer drops a save that was due, so the text is saved here directly. The message
// and store subscriptions end as well, so neither starts new work.
void CommentListHolder::cancelWork() {
  m_draftTimer.stop();
  // While a send is under way its text is the stored draft: an empty input does not clear it.
  if (m_sending == 0 || !m_state.text.trimmed().isEmpty())
    saveDraftNow(m_state.text);
  m_events.cancel();
  disconnect(m_storeChanges);
}

QVariantList CommentListHolder::drafts() const {
  QVariantList rows;
  for (const UploadingAttachmentView &draft : m_state.drafts)
    rows.append(QVariant::fromValue(draft));
  return rows;
}

QString CommentListHolder::contextCardBody() const {
  // The qualified name picks the free function; without it the call would find this method, which
  // hides it.
  return m_contextCard ? ostrel::contextCardBody(*m_contextCard).trimmed() : QString();
}

QString CommentListHolder::contextCardTime() const {
  return m_contextCard ? formatDateTime(m_contextCard->commented_at) : QString();
}

// Keeps the order of m_members: the viewer's bots first, then people.
QStringList CommentListHolder::memberNames() const {
  QStringList names;
  for (const MentionCandidate &member : m_members)
    names.append(member.displayName);
  return names;
}

QVariantMap CommentListHolder::membersById() const {
  QVariantMap byId;
  for (const MentionCandidate &member : m_members)
    byId.insert(member.id, member.displayName);
  return byId;
}

void CommentListHolder::start(const QString &taskId, const QString &projectId, const QVariantMap &viewer) {
  const auto text = [&](const char *key) { return viewer.value(QLatin1String(key)).toString(); };
  // An empty string has to become no value: for owner_id, having a value at all is what
  // loadMembers() takes as the sign of a bot.
  const auto optional = [&](const char *key) -> std::optional<QString> {
    const QString value = text(key);
    return value.isEmpty() ? std::nullopt : std::optional(value);
  };
  start(taskId, projectId,
        OstrelUser{.id = text("id"),
                   .email = text("email"),
                   .name = optional("name"),
                   .owner_id = optional("ownerId"),
                   .registered = true});
}

void CommentListHolder::start(const QString &taskId, const QString &projectId, const OstrelUser &viewer) {
  // The task id doubles as the mark of a started holder, so a second start() is ignored and the
  // thread cannot move to another task.
  if (isClosed() || !m_taskId.isEmpty())
    return;
  m_taskId = taskId;
  m_projectId = projectId;
  m_viewer = viewer;
  // These two handle their own failures silently, as the thread works without a draft or members.
  // Only a failed fetch of the comments alerts the user.
  runDetached(restoreDraft(), QStringLiteral("comments: draft of ") + taskId);
  runDetached(loadMembers(), QStringLiteral("comments: members of ") + taskId);
  alertIfFail(m_parts.feedback, this, [this] { return fetchComments(); })();
}

QCoro::Task<> CommentListHolder::restoreDraft() {
  const QPointer<CommentListHolder> self(this);
  std::optional<QString> draft;
  try {
    const QString taskId = m_taskId;
    QCoro::Task<std::optional<QString>> loading = m_parts.loadDraft(taskId);
    draft = co_await std::move(loading);
  } catch (...) {
    // A draft that cannot be read is none.
  }
  // Text typed while the draft was loading wins over the draft.
  if (!self || self->isClosed() || !draft || !m_state.text.isEmpty())
    co_return;
  CommentListState next = m_state;
  next.text = *draft;
  next.fieldKey = m_nextFieldKey++;
  emitIfAlive(std::move(next));
}

QCoro::Task<> CommentListHolder::loadMembers() {
  const QPointer<CommentListHolder> self(this);
  // Copied before the wait, together with the project id below, so the coroutine reads no members
  // while the request is out.
  const QString viewerId = m_viewer.id;
  Project project;
  try {
    const QString projectId = m_projectId;
    QCoro::Task<Project> reading = m_parts.api().getProject(projectId);
    project = co_await std::move(reading);
  } catch (...) {
    // Without members the thread offers and marks no mentions.
    co_return;
  }
  if (!self || self->isClosed())
    co_return;
  QList<MentionCandidate> bots;
  QList<MentionCandidate> humans;
  QSet<QString> seen;
  for (const UserRole &role : project.roles) {
    const OstrelUser &user = role.user;
    // A user can hold several roles in the project but is listed once.
    if (seen.contains(user.id))
      continue;
    // Someone without an owner counts as a person. A bot is listed only when the viewer owns it;
    // bots of others are skipped.
    if (!user.owner_id)
      humans.append(MentionCandidate::of(user));
    else if (*user.owner_id == viewerId)
      bots.append(MentionCandidate::of(user));
    else
      continue;
    seen.insert(user.id);
  }
  // Assigned in one step, so readers see either the old list or the complete new one.
  m_members = bots + humans;
  emit membersChanged();
}

QCoro::Task<> CommentListHolder::fetchComments() {
  if (isClosed())
    co_return;
  const QPointer<CommentListHolder> self(this);
  // Subscribes once, and before the request goes out: a comment that arrives during the load then
  // asks for a reload and is not missed.
  if (!m_subscribed) {
    m_subscribed = true;
    m_events = m_parts.subscribe({QStringLiteral("new_comment"), QStringLiteral("edit_comment")},
                                 [self](const NotificationMessageData &data) {
                                   // Messages arrive for other tasks too. The QPointer covers one
                                   // delivered after the holder is gone.
                                   if (self && !self->isClosed() && data.task_id == self->m_taskId)
                                     self->m_reload.request();
                                 });
  }
  const QString taskId = m_taskId;
  QCoro::Task<QList<CommentView>> loading = m_parts.api().getTaskComments(taskId);
  // A failure leaves through the caller and the shown list stays as it was.
  QList<CommentView> comments = co_await std::move(loading);
  if (!self || self->isClosed())
    co_return;
  // Copied after the wait, so text and attachments added during the load are kept. The fetched
  // list replaces the old one whole, including entries still being sent.
  CommentListState next = m_state;
  next.comments = std::move(comments);
  // Read before the state is moved away on the next line.
  const int count = int(next.comments->size());
  emitIfAlive(std::move(next));
  emit countChanged(count);
}

void CommentListHolder::reloadDetached() {
  if (isClosed())
    return;
  runDetached(fetchComments(), QStringLiteral("comments: reload of ") + m_taskId);
}

// The field key stays, because the text came from the field itself. Equal text still restarts the
// timer but sends no signal.
void CommentListHolder::onMessageEdit(const QString &text) {
  if (isClosed())
    return;
  m_draftTimer.start();
  if (text == m_state.text)
    return;
  m_state.text = text;
  emit stateChanged();
}

void CommentListHolder::send(const QString &text) {
  if (isClosed() || !canSend())
    return;
  // The text is captured by value, as the send outlives this call.
  alertIfFail(m_parts.feedback, this, [this, text] { return onSend(text); })();
}

// Until loadMembers() has finished there are no pairs, so no name can be matched to a member.
QString CommentListHolder::upgraded(const QString &text) const {
  QList<MentionMember> pairs;
  for (const MentionCandidate &member : m_members)
    pairs.append({member.id, member.displayName});
  return upgradeMemberMentions(text, pairs);
}

QCoro::Task<> CommentListHolder::onSend(QString text) {
  if (isClosed())
    co_return;
  const QPointer<CommentListHolder> self(this);
  // What stood in the input, kept to put back after a failure; `text` is what goes to the server
  // and may differ from it.
  const QString typed = m_state.text;
  const QList<UploadingAttachmentView> drafts = m_state.drafts;
  QList<AttachmentView> attachments;
  for (const UploadingAttachmentView &draft : drafts)
    attachments.append(draft.toAttachmentView());
  // The typed text is the stored draft until the comment is stored, so that neither a failure
  // nor a close in between loses it.
  m_draftTimer.stop();
  saveDraftNow(typed);

  // Shown before the server answers. Its id stays empty, which keeps checkable() false and lets
  // the failure branch find it again.
  CommentView pending;
  pending.task_id = m_taskId;
  pending.author = m_viewer;
  pending.message = text;
  pending.commented_at = QDateTime::currentDateTime();
  // If the first load has not finished, the list starts with this comment alone.
  QList<CommentView> shown = m_state.comments.value_or(QList<CommentView>());
  shown.prepend(pending);
  CommentListState next = m_state;
  next.comments = shown;
  next.text.clear();
  next.fieldKey = m_nextFieldKey++;
  next.autofocus = true;
  next.drafts.clear();
  emitIfAlive(std::move(next));
  emit countChanged(int(shown.size()));

  // A counter and not a flag, because a second comment can be sent while the first is still on its
  // way. cancelWork() reads it.
  ++m_sending;
  const QString taskId = m_taskId;
  QString commentId;
  try {
    QCoro::Task<QString> sending = m_parts.api().comment(taskId, text);
    commentId = co_await std::move(sending);
  } catch (...) {
    // The counter is lowered even when the holder is closed; the shown state is restored only
    // while it is open.
    if (self) {
      --self->m_sending;
      if (!self->isClosed()) {
        CommentListState back = self->m_state;
        if (back.comments) {
          // The time tells two pending comments with the same text apart. If a reload has replaced
          // the list meanwhile, nothing matches and nothing is removed.
          back.comments->removeIf([&](const CommentView &comment) {
            return comment.id.isEmpty() && comment.commented_at == pending.commented_at &&
                   comment.message == pending.message;
          });
        }
        // Put back only into an empty input, so text begun since the send is not overwritten. The
        // attachments below follow the same rule.
        if (back.text.isEmpty() && !typed.isEmpty()) {
          back.text = typed;
          back.fieldKey = self->m_nextFieldKey++;
        }
        if (back.drafts.isEmpty())
          back.drafts = drafts;
        const int count = back.comments ? int(back.comments->size()) : 0;
        self->emitIfAlive(std::move(back));
        emit self->countChanged(count);
      }
    }
    // Passed on so that alertIfFail() in send() can tell the user.
    throw;
  }
  if (!self)
    co_return;
  --m_sending;
  // Binding needs the id the server gave, so it cannot happen earlier. It is done even when the
  // thread has been closed meanwhile, or the sent comment would lose its files.
  if (!attachments.isEmpty() && m_parts.bindComment)
    m_parts.bindComment(attachments, commentId, taskId);
  // Sent: the draft goes, unless new text has been typed since.
  if (m_state.text.trimmed().isEmpty()) {
    m_draftTimer.stop();
    QCoro::Task<> clearing = m_parts.saveDraft(taskId, QString());
    co_await std::move(clearing);
    if (!self)
      co_return;
  }
  // Replaces the pending entry with the stored comment and its id; returns at once if the holder
  // was closed.
  co_await fetchComments();
}

// Rows count in the filtered list that is drawn, not in m_state.comments, whose positions can
// differ. The pointer holds only until the next setComments(), so nothing may keep it over a wait.
const CommentView *CommentListHolder::listed(int row) const {
  const QList<CommentView> &comments = m_rows.comments();
  return row >= 0 && row < comments.size() ? &comments.at(row) : nullptr;
}

// Decides about deleting as well as ticking checkboxes. A comment still being sent has no id yet
// and so allows neither.
bool CommentListHolder::checkable(int row) const {
  const CommentView *comment = listed(row);
  return comment && !comment->id.isEmpty() && comment->viewer_can_edit;
}

// The "value" strings are what chooseMenu() compares with, so both have to change together.
QVariantList CommentListHolder::menu(int row) const {
  QVariantList items;
  if (!listed(row))
    return items;
  items.append(
      QVariantMap{{QStringLiteral("value"), QStringLiteral("copy")},
                  {QStringLiteral("label"), pick(QStringLiteral("Скопировать"), QStringLiteral("Copy"))}});
  if (checkable(row)) {
    items.append(QVariantMap{{QStringLiteral("value"), QStringLiteral("delete")},
                             {QStringLiteral("label"), pick(QStringLiteral("Удалить комментарий"),
                                                            QStringLiteral("Delete comment"))}});
  }
  return items;
}

void CommentListHolder::chooseMenu(int row, const QString &value) {
  // The row and the right to delete are tested again, because the list may have changed since the
  // menu was built.
  const CommentView *comment = listed(row);
  if (isClosed() || !comment)
    return;
  if (value == QLatin1String("copy")) {
    QGuiApplication::clipboard()->setText(comment->message);
    m_parts.feedback.notice(
        pick(QStringLiteral("Скопировано в буфер"), QStringLiteral("Copied to clipboard")));
  } else if (value == QLatin1String("delete") && checkable(row)) {
    // The id is copied because the answer comes later, when this row may hold another comment.
    const QString id = comment->id;
    showAreYouSure(m_parts.feedback, this,
                   pick(QStringLiteral("Удалить комментарий"), QStringLiteral("Delete comment")),
                   [this, id] { return deleteComment(id); });
  }
}

// The comment stays visible until the server has deleted it; a failure skips the reload and goes
// to the caller.
QCoro::Task<> CommentListHolder::deleteComment(QString commentId) {
  const QPointer<CommentListHolder> self(this);
  QCoro::Task<> deleting = m_parts.api().deleteComment(commentId);
  co_await std::move(deleting);
  if (!self || self->isClosed())
    co_return;
  co_await fetchComments();
}

void CommentListHolder::toggleCheckbox(int row, int index) {
  if (isClosed() || !checkable(row))
    return;
  const CommentView &comment = *listed(row);
  // No text comes back when there is no checkbox to toggle at that index, and then nothing is
  // sent.
  const std::optional<QString> text = toggleNthCheckbox(comment.message, index);
  if (!text)
    return;
  runDetached(editComment(comment.id, *text), QStringLiteral("comments: checkbox of ") + comment.id);
}

// Nothing is drawn ahead of the answer: the checkbox changes with the reload, and after a failure
// the old list simply stays.
QCoro::Task<> CommentListHolder::editComment(QString commentId, QString text) {
  const QPointer<CommentListHolder> self(this);
  bool failed = false;
  try {
    QCoro::Task<> editing = m_parts.api().editComment(commentId, text);
    co_await std::move(editing);
  } catch (...) {
    failed = true;
  }
  if (!self || self->isClosed())
    co_return;
  if (failed) {
    // Reported here because toggleCheckbox() runs this detached, with no alert around it.
    m_parts.feedback.notice(pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed")));
    co_return;
  }
  co_await fetchComments();
}

void CommentListHolder::pickAttachments(const QString &source) {
  if (isClosed())
    return;
  if (!m_parts.picker) {
    // Sent without a picker too, so whoever waits for the end of the choice is not left waiting.
    emit pickFinished();
    return;
  }
  // Whatever is not "gallery" means files.
  const PickSource way = source == QLatin1String("gallery") ? PickSource::gallery : PickSource::files;
  runDetached(
      [](QPointer<CommentListHolder> self, AttachmentPicker *picker, PickSource way) -> QCoro::Task<> {
        QCoro::Task<std::optional<QList<PickedFile>>> picking = pickAttachmentFiles(self, *picker, way);
        // A cancelled choice may give no list at all; value_or() below turns that into an empty
        // loop.
        const std::optional<QList<PickedFile>> files = co_await std::move(picking);
        if (!self || self->isClosed())
          co_return;
        // Tells that the choosing is over, before the files have been added.
        emit self->pickFinished();
        for (const PickedFile &file : files.value_or(QList<PickedFile>())) {
          // Tested again for each file, since adding one can run code that closes or destroys the
          // holder.
          if (!self || self->isClosed())
            co_return;
          self->alertIfFailAdd(file.path);
        }
      }(this, m_parts.picker, way),
      QStringLiteral("comments: pick files"));
}

void CommentListHolder::alertIfFailAdd(const QString &path) {
  // Each file runs under its own alert, so one that fails does not stop the others.
  alertIfFail(m_parts.feedback, this, [this, path] { return addAttachment(path); })();
}

QCoro::Task<> CommentListHolder::addAttachment(QString path) {
  if (isClosed() || !m_parts.addAttachment)
    co_return;
  const QPointer<CommentListHolder> self(this);
  // Connected once, at the first attachment, and before the file is added, so that changes to the
  // new row are not missed.
  if (!m_storeChanges) {
    if (AttachmentStore *store = m_parts.store ? m_parts.store() : nullptr)
      m_storeChanges = store->subscribeChanges(this, [this] { onStoreChanged(); });
  }
  QCoro::Task<std::optional<AttachmentOutboxRow>> adding = m_parts.addAttachment(path);
  const std::optional<AttachmentOutboxRow> row = co_await std::move(adding);
  if (!self || self->isClosed() || !row)
    co_return;
  // Copied after the wait: with several files being added at once, each appends to what the others
  // have already put there.
  CommentListState next = m_state;
  next.drafts.append(UploadingAttachmentView::fromLocalDraft(row->id, row->name));
  emitIfAlive(std::move(next));
}

void CommentListHolder::onStoreChanged() {
  if (isClosed())
    return;
  // No value means that no draft has changed, which saves a redraw.
  const std::optional<QList<UploadingAttachmentView>> refreshed =
      refreshedDrafts(m_state.drafts, m_parts.replica ? m_parts.replica() : nullptr);
  if (!refreshed)
    return;
  CommentListState next = m_state;
  next.drafts = *refreshed;
  emitIfAlive(std::move(next));
}

void CommentListHolder::removeDraft(int index) {
  if (isClosed() || index < 0 || index >= m_state.drafts.size())
    return;
  CommentListState next = m_state;
  // Taken out as a copy, because its id is still needed for the store after the state has been
  // replaced.
  const UploadingAttachmentView removed = next.drafts.takeAt(index);
  emitIfAlive(std::move(next));
  if (AttachmentStore *store = m_parts.store ? m_parts.store() : nullptr)
    store->removeUnbound(removed.id);
}

void CommentListHolder::openAttachment(int row, int index) {
  const CommentView *comment = listed(row);
  if (isClosed() || !comment || index < 0 || index >= comment->attachments.size() || !m_parts.openAttachment)
    return;
  // The opener and the attachment are captured by value, so a reload while the file opens cannot
  // take them away.
  alertIfFail(m_parts.feedback, this, [open = m_parts.openAttachment, view = comment->attachments.at(index)] {
    return open(view);
  })();
}

// Does not wait for the write, so it can be called while closing. An empty text clears the draft.
void CommentListHolder::saveDraftNow(const QString &text) {
  runDetached(m_parts.saveDraft(m_taskId, text), QStringLiteral("comments: draft of ") + m_taskId);
}

void CommentListHolder::emitIfAlive(CommentListState state) {
  if (isClosed())
    return;
  // Compares the data pointers, not the comments: a copied QList shares its data until it is
  // changed. A state that differs only in its text therefore keeps the pointer and leaves the rows
  // alone, while a fetched list counts as new even with equal content.
  const bool listChanged =
      state.comments.has_value() != m_state.comments.has_value() ||
      (state.comments && m_state.comments && state.comments->constData() != m_state.comments->constData());
  // Both comparisons need the old state, so they come before the move.
  const bool newField = state.fieldKey != m_state.fieldKey;
  m_state = std::move(state);
  if (listChanged && m_state.comments) {
    // Done before the signals, so that a listener already finds the card and rows that belong to
    // the new state.
    m_contextCard = contextCardOf(*m_state.comments);
    m_rows.setComments(listedComments(*m_state.comments));
  }
  emit stateChanged();
  if (newField)
    emit fieldKeyChanged();
}

} // namespace ostrel
