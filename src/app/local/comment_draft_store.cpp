/*
 * Keeps one preferences entry per task, its key built the same way for loading and saving.
 */
#include "app/local/comment_draft_store.h"

namespace ostrel {

CommentDraftStore &CommentDraftStore::instance() {
  static CommentDraftStore store(Preferences::instance());
  return store;
}

QCoro::Task<std::optional<QString>> CommentDraftStore::load(QString taskId) const {
  co_return m_preferences.getString(kCommentDraftPrefix + taskId);
}

QCoro::Task<> CommentDraftStore::save(QString taskId, QString text) {
  // Trimming only decides on removal: " hi " is stored with its blanks.
  if (text.trimmed().isEmpty())
    m_preferences.remove(kCommentDraftPrefix + taskId);
  else
    m_preferences.setString(kCommentDraftPrefix + taskId, text);
  co_return;
}

} // namespace ostrel
