#pragma once

#include "shared/model/views.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel {

// A card on a board: a plain TaskThumbnailView or a full TaskView. Cards are never modified;
// an edit puts a new card in place.
using TaskCard = std::shared_ptr<const TaskThumbnailView>;

// One board as the screens show it. Only the cards change after construction: the in-place
// edits bridge the time until the data API returns the board again.
class BoardState {
public:
  BoardState(QString viewer_id, QList<ProjectView> projects, QList<TaskCard> tasks,
             QList<UserRole> participants, std::optional<QString> shown_task_id);

  const QString &viewer_id() const { return m_viewerId; }
  const QList<ProjectView> &projects() const { return m_projects; }
  const QList<TaskCard> &tasks() const { return m_tasks; }
  const QList<UserRole> &participants() const { return m_participants; }
  const std::optional<QString> &shown_task_id() const { return m_shownTaskId; }

  // Lookups by card id compare the card's id with the given one; none answers none.
  TaskCard getTask(const QString &id) const;
  std::optional<qsizetype> _getTaskIndex(const QString &id) const;
  // The shown task when it is on the board as a full task.
  std::shared_ptr<const TaskView> getShowTask() const;
  // Exact, case-sensitive key.
  std::optional<ProjectView> findProjectByKey(const QString &key) const;
  // The full task with this key ("ABC-12"); a key without a number names no task.
  std::shared_ptr<const TaskView> findTaskByKey(const QString &taskKey) const;
  // Fails with StateError "there is no project " + id.
  ProjectView getProject(const QString &projectId) const;
  QList<UserRole> getParticipants(const QString &projectId) const;
  std::optional<ProjectRoleType> findViewerRole(const QString &projectId) const;
  // Fails with StateError "user " + id + " is not in participants".
  OstrelUser getUser(const QString &id) const;
  OstrelUser getViewer() const;
  QList<TaskCard> getFilterTasks(const QString &status) const;
  // performerId none selects the cards without a performer.
  QList<TaskCard> getUserTasks(const QString &projectId, const std::optional<QString> &performerId,
                               const QString &status) const;
  // One row per (project, user) with an open, in-progress or solved card: the viewer's rows
  // first, then by name or e-mail; equal rows keep the participants' order.
  QList<ProjectPerformer> getPerformers() const;

  // In-place edits: each replaces or removes whole cards, and does nothing for an unknown id.
  void updateStatus(const QString &id, const QString &status, const std::optional<QString> &performerId);
  // Title, description, performer and deadline; a plain card also takes the attachment ids,
  // a full task keeps those of its attachments.
  void editTask(const QString &id, const TaskData &data);
  void removeTask(const QString &idempotencyKey);
  void moveSolvedToClosed();
  // The card of a task the board has just created, at the end.
  void appendTask(TaskCard card);

  // Plain cards as their TaskData keys, full tasks as their whole object.
  Json toJson() const;
  // Every card is read as a full task.
  static BoardState fromJson(const Json &value);

private:
  QString m_viewerId;
  QList<ProjectView> m_projects;
  QList<TaskCard> m_tasks;
  QList<UserRole> m_participants;
  std::optional<QString> m_shownTaskId;
};

} // namespace ostrel
