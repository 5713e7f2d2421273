#pragma once

#include "platform/preferences.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ostrel {

// Drafts live under this prefix followed by the task id.
inline const QString kCommentDraftPrefix = QStringLiteral("comment.draft.");

// The unsent comment text of each task, as typed, in the preferences.
class CommentDraftStore {
public:
  // `preferences` must outlive the store.
  explicit CommentDraftStore(Preferences &preferences) : m_preferences(preferences) {}

  // The app's drafts in the app's preferences.
  static CommentDraftStore &instance();

  // The task's draft, or none.
  QCoro::Task<std::optional<QString>> load(QString taskId) const;
  // Keeps the text unchanged; a text of blanks removes the draft.
  QCoro::Task<> save(QString taskId, QString text);

private:
  Preferences &m_preferences;
};

} // namespace ostrel
