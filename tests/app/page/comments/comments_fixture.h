/*
 * Wires a CommentListHolder to the fixture's own API, replica, preferences and draft store, so
 * that a test steers a thread by changing fixture members. Holds and delays are set before a
 * thread is opened; counters, bound files and recorded calls are read afterwards. The wired
 * functions capture the fixture, so a holder must not outlive it.
 */
#pragma once

// A signed-in account over a temporary replica with one task, and comment threads over it whose
// data API can be told to fail or hold a call.

#include "app/live/live_messages.h"
#include "app/local/comment_draft_store.h"
#include "app/page/board/board_fixture.h"
#include "app/page/comments/comment_list_holder.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>

namespace ostrel::test {

inline const QString kThreadTaskId = QStringLiteral("T-thread");
inline const QString kOtherTaskId = QStringLiteral("T-other");

class CommentsFixture : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    seed().task(kThreadTaskId, kAbcId, 1, QStringLiteral("Обсуждаемая"));
    seed().task(kOtherTaskId, kAbcId, 2, QStringLiteral("Другая"));
  }

  CommentListParts commentParts() {
    return CommentListParts{
        .api = [this]() -> OstrelApi & { return api; },
        .loadDraft = [this](QString taskId) -> QCoro::Task<std::optional<QString>> {
          // Polls every 5 ms until the test clears draftHeld, which delays the stored draft past
          // other events. The coroutine reaches the fixture through its lambda, so the parts must
          // live until it ends.
          while (draftHeld)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
          co_return co_await drafts.load(taskId);
        },
        .saveDraft = [this](QString taskId, QString text) { return drafts.save(taskId, text); },
        .subscribe =
            [this](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
              return subscribeToMessages(localMode.replica(), std::move(types), std::move(listener));
            },
        .feedback = feedback,
        .addAttachment = [this](QString path) -> QCoro::Task<std::optional<AttachmentOutboxRow>> {
          // Only an id and the file name are filled in, giving a-1, a-2 and so on; the path is
          // never opened.
          AttachmentOutboxRow row;
          row.id = QStringLiteral("a-%1").arg(++added);
          row.name = QFileInfo(path).fileName();
          co_return row;
        },
        .bindComment =
            [this](const QList<AttachmentView> &attachments, const QString &commentId, const QString &) {
              // Records "a-1 -" for an empty comment id and "a-1 comment" for any other, so tests
              // need not know the id.
              for (const AttachmentView &attachment : attachments)
                boundFiles << attachment.id + QStringLiteral(" ") +
                                  (commentId.isEmpty() ? QStringLiteral("-") : QStringLiteral("comment"));
            },
        .draftSaveDelay = draftSaveDelay,
    };
  }
  // A thread of the task, started; loaded unless its load is held.
  std::unique_ptr<CommentListHolder> openThread(const QString &taskId = kThreadTaskId) {
    auto holder = std::make_unique<CommentListHolder>(commentParts());
    holder->start(taskId, kAbcId, viewer);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    if (!api.held.contains(QStringLiteral("getTaskComments"))) {
      EXPECT_TRUE(waitUntil([&] { return holder->loaded(); }));
    }
    return holder;
  }
  std::optional<QString> storedDraft(const QString &taskId = kThreadTaskId) const {
    // Reads the preferences directly, so it shows what was really stored, not what the draft store
    // reports.
    return preferences.getString(kCommentDraftPrefix + taskId);
  }
  // The listed comments' texts, newest first.
  static QStringList listedTexts(const CommentListHolder &holder) {
    QStringList texts;
    for (const CommentView &comment : holder.shownComments())
      texts << comment.message;
    return texts;
  }
  int loadsOf(const QString &taskId) const {
    // Calls are recorded as the name, a space and the task id; only exact matches count.
    return int(api.calls.count(QStringLiteral("getTaskComments ") + taskId));
  }

  // The signed-in member, as the task view hands it to the thread.
  const OstrelUser viewer{.id = kSeedOwnerId, .email = kBoardOwnerEmail, .name = QStringLiteral("Владелец")};
  // Uses preferences from the base class, which is constructed before this member.
  CommentDraftStore drafts{preferences};
  bool draftHeld = false;
  int added = 0;
  QStringList boundFiles;
  // Copied by commentParts, so a change affects only threads opened later.
  std::chrono::milliseconds draftSaveDelay{400};
};

} // namespace ostrel::test
