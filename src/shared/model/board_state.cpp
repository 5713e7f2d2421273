/*
 * Holds one board in memory, answers lookups by scanning its lists and applies local edits. Cards
 * are shared pointers to constant objects, so an edit copies the card, changes the copy and puts
 * it in the old one's slot; whoever still holds the old pointer keeps seeing the old values. A
 * card is either plain or full, and lookups that promise a full task cast and give null for a
 * plain one. The find methods answer none for a missing entry, while getProject and getUser throw.
 */
#include "shared/model/board_state.h"

#include "shared/model/ids.h"
#include "shared/model/json_reader.h"
#include "shared/utils/errors.h"
#include "shared/utils/task_key.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace ostrel {
namespace {

// A copy of the card of the same kind, changed by change before it is shared.
template <typename Change> TaskCard changedCopy(const TaskCard &card, Change change) {
  // The dynamic type is tested first because copying a full task as a TaskThumbnailView would
  // slice off its TaskView part. The card is dereferenced either way and must not be null.
  if (const auto *full = dynamic_cast<const TaskView *>(card.get())) {
    auto copy = std::make_shared<TaskView>(*full);
    change(*copy);
    return copy;
  }
  auto copy = std::make_shared<TaskThumbnailView>(*card);
  change(*copy);
  return copy;
}

// Decides which cards make someone a performer in getPerformers. A card in backlog or need_info
// does not count, even with a performer set.
bool holdsWorkInProgress(const QString &status) {
  return status == QLatin1String("open") || status == QLatin1String("in_progress") ||
         status == QLatin1String("solved");
}

} // namespace

BoardState::BoardState(QString viewer_id, QList<ProjectView> projects, QList<TaskCard> tasks,
                       QList<UserRole> participants, std::optional<QString> shown_task_id)
    : m_viewerId(std::move(viewer_id)), m_projects(std::move(projects)), m_tasks(std::move(tasks)),
      m_participants(std::move(participants)), m_shownTaskId(std::move(shown_task_id)) {}

TaskCard BoardState::getTask(const QString &id) const {
  const auto index = _getTaskIndex(id);
  return index ? m_tasks[*index] : nullptr;
}

std::optional<qsizetype> BoardState::_getTaskIndex(const QString &id) const {
  for (qsizetype i = 0; i < m_tasks.size(); ++i) {
    // A card without an id never matches, and with duplicates the first one wins. The index holds
    // only until the list next changes, so callers use it at once.
    if (m_tasks[i]->id == id)
      return i;
  }
  return std::nullopt;
}

std::shared_ptr<const TaskView> BoardState::getShowTask() const {
  if (!m_shownTaskId)
    return nullptr;
  return std::dynamic_pointer_cast<const TaskView>(getTask(*m_shownTaskId));
}

std::optional<ProjectView> BoardState::findProjectByKey(const QString &key) const {
  for (const ProjectView &project : m_projects) {
    if (project.data.key == key)
      return project;
  }
  return std::nullopt;
}

// For SHOP-42 this finds the project with key SHOP, then the full card with that project's id and
// number 42.
std::shared_ptr<const TaskView> BoardState::findTaskByKey(const QString &taskKey) const {
  const TaskKey key = parseTaskKey(taskKey);
  if (!key.number)
    return nullptr;
  const auto project = findProjectByKey(key.projectKey);
  if (!project)
    return nullptr;
  for (const TaskCard &card : m_tasks) {
    auto full = std::dynamic_pointer_cast<const TaskView>(card);
    // The project id is compared as well, so number 42 of another project on the same board does
    // not match. key.number is known to be set here, so a card without a number cannot match
    // either.
    if (full && full->project_id == project->id && full->project_order == key.number)
      return full;
  }
  return nullptr;
}

ProjectView BoardState::getProject(const QString &projectId) const {
  for (const ProjectView &project : m_projects) {
    if (project.id == projectId)
      return project;
  }
  throw StateError(QStringLiteral("there is no project ") + projectId);
}

QList<UserRole> BoardState::getParticipants(const QString &projectId) const {
  QList<UserRole> result;
  for (const UserRole &role : m_participants) {
    if (role.project_id == projectId)
      result.append(role);
  }
  return result;
}

std::optional<ProjectRoleType> BoardState::findViewerRole(const QString &projectId) const {
  for (const UserRole &role : m_participants) {
    if (role.project_id == projectId && role.user.id == m_viewerId)
      return role.role_type;
  }
  return std::nullopt;
}

// A user may have a row for each of several projects; the first one supplies the user data.
// getViewer relies on this and so throws when the viewer is not among the participants.
OstrelUser BoardState::getUser(const QString &id) const {
  for (const UserRole &role : m_participants) {
    if (role.user.id == id)
      return role.user;
  }
  throw StateError(QStringLiteral("user ") + id + QStringLiteral(" is not in participants"));
}

OstrelUser BoardState::getViewer() const {
  return getUser(m_viewerId);
}

QList<TaskCard> BoardState::getFilterTasks(const QString &status) const {
  QList<TaskCard> result;
  for (const TaskCard &card : m_tasks) {
    if (card->status == status)
      result.append(card);
  }
  return result;
}

QList<TaskCard> BoardState::getUserTasks(const QString &projectId, const std::optional<QString> &performerId,
                                         const QString &status) const {
  QList<TaskCard> result;
  for (const TaskCard &card : m_tasks) {
    if (card->project_id == projectId && card->performer_id == performerId && card->status == status)
      result.append(card);
  }
  return result;
}

QList<ProjectPerformer> BoardState::getPerformers() const {
  // Collects, for each performer, the projects where they hold such a card. The participants are
  // then filtered by it: a user with roles in P1 and P2 but an open card only in P1 gets one row,
  // for P1. A performer with no role in the card's project gets none.
  QHash<QString, QSet<QString>> projectsByPerformer;
  for (const TaskCard &card : m_tasks) {
    if (card->performer_id && holdsWorkInProgress(card->status))
      projectsByPerformer[*card->performer_id].insert(card->project_id);
  }
  QList<UserRole> rows;
  for (const UserRole &role : m_participants) {
    const auto found = projectsByPerformer.constFind(role.user.id);
    if (found != projectsByPerformer.cend() && found->contains(role.project_id))
      rows.append(role);
  }
  // The viewer may perform in several projects: ranking by (not viewer, name) keeps the
  // ordering strict and weak, and the stable sort keeps equal rows in participant order.
  const auto rank = [this](const UserRole &role) {
    // False sorts before true, so the viewer's rows come first.
    return std::pair(role.user.id != m_viewerId, role.user.getNameOrEmail());
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&rank](const UserRole &a, const UserRole &b) { return rank(a) < rank(b); });
  QList<ProjectPerformer> performers;
  performers.reserve(rows.size());
  for (const UserRole &role : rows)
    performers.append(ProjectPerformer{.project_id = role.project_id, .user = role.user});
  return performers;
}

// The performer is overwritten together with the status, so passing none clears it; a caller
// changing only the status must pass the present performer.
void BoardState::updateStatus(const QString &id, const QString &status,
                              const std::optional<QString> &performerId) {
  const auto index = _getTaskIndex(id);
  if (!index)
    return;
  m_tasks[*index] = changedCopy(m_tasks[*index], [&](TaskThumbnailView &card) {
    card.status = status;
    card.performer_id = performerId;
  });
}

void BoardState::editTask(const QString &id, const TaskData &data) {
  const auto index = _getTaskIndex(id);
  if (!index)
    return;
  m_tasks[*index] = changedCopy(m_tasks[*index], [&](TaskThumbnailView &card) {
    card.title = data.title;
    card.description = data.description;
    card.performer_id = data.performer_id;
    card.deadline = data.deadline;
    // The copy keeps its card's real type behind the base reference, which is how this test tells
    // a plain card from a full one.
    if (!dynamic_cast<const TaskView *>(&card))
      card.attachment_file_ids = data.attachment_file_ids;
  });
}

// Matches the idempotency key and not the card id the other edits use. All cards carrying that key
// go.
void BoardState::removeTask(const QString &idempotencyKey) {
  m_tasks.removeIf([&](const TaskCard &card) { return card->idempotency_key == idempotencyKey; });
}

// The solved cards leave this list altogether; none of them is given another status.
void BoardState::moveSolvedToClosed() {
  m_tasks.removeIf([](const TaskCard &card) { return card->status == QLatin1String("solved"); });
}

void BoardState::appendTask(TaskCard card) {
  m_tasks.append(std::move(card));
}

Json BoardState::toJson() const {
  Json projects = Json::array();
  for (const ProjectView &project : m_projects)
    projects.push_back(project.toJson());
  Json tasks = Json::array();
  for (const TaskCard &card : m_tasks)
    tasks.push_back(card->toJson());
  Json participants = Json::array();
  for (const UserRole &role : m_participants)
    participants.push_back(role.toJson());
  // "project" repeats the first entry of "projects", or is null when there are none. fromJson
  // reads only the list.
  return Json{{"viewer_id", wireId(m_viewerId)},
              {"project", m_projects.isEmpty() ? Json(nullptr) : m_projects.front().toJson()},
              {"projects", std::move(projects)},
              {"tasks", std::move(tasks)},
              {"participants", std::move(participants)},
              {"shown_task_id", wireId(m_shownTaskId)}};
}

BoardState BoardState::fromJson(const Json &value) {
  const JsonReader reader(value, "BoardState");
  QList<TaskCard> cards;
  for (TaskView &task : reader.records<TaskView>("tasks"))
    cards.append(std::make_shared<const TaskView>(std::move(task)));
  return BoardState(reader.id("viewer_id"), reader.records<ProjectView>("projects"), std::move(cards),
                    reader.records<UserRole>("participants"), reader.optionalId("shown_task_id"));
}

} // namespace ostrel
