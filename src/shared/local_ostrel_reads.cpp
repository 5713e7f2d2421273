/*
 * Answers the read calls from the local replica: rows are loaded from m_replica, turned into views
 * by the builders in the first half, and returned by the coroutines in the second half. Board
 * reads gather tasks together with their figures and unread state, and taskViews turns them into
 * cards with one author lookup per person. The unread figures rest on a shared basis of the
 * actor's id, the epoch and the mention name. The epoch has to exist before anything unread is
 * counted, so fetching it may append a marker, the one write among these reads. Methods that may
 * reach that step are therefore not const.
 */
#include "shared/local_ostrel.h"

#include "shared/local_ostrel_helpers.h"
#include "shared/model/task_status.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/task_status_counts.h"
#include "shared/utils/task_key.h"

#include <QDateTime>

#include <algorithm>
#include <map>
#include <tuple>

namespace ostrel {

using local_ostrel::isBlank;

namespace {

// The kind that marks a member as a bot; it decides who can be managed and whose view carries an
// owner id.
const QString agentKind = QStringLiteral("agent");

// The projects list's order: the newest activity first, then by key; the id keeps projects that
// share both in one order whichever read listed them.
bool listedBefore(const ProjectView &a, const ProjectView &b) {
  // A project with no recorded activity sorts as time 0: activities of 500, none and 200 come out
  // as 500, 200, none.
  const qint64 aMs = a.lastActivityMs.value_or(0);
  const qint64 bMs = b.lastActivityMs.value_or(0);
  // Equal times must fall through to the key and id. Answering true here for equal projects would
  // break the strict ordering that std::sort and std::inplace_merge depend on.
  if (aMs != bMs)
    return aMs > bMs;
  return std::tie(a.data.key, a.id) < std::tie(b.data.key, b.id);
}

void sortByActivity(QList<ProjectView> &views) {
  std::sort(views.begin(), views.end(), listedBefore);
}

// An empty owner text counts as no owner.
std::optional<QString> ownerOf(const MemberRow &member) {
  if (!member.owner || member.owner->isEmpty())
    return std::nullopt;
  return member.owner;
}

// A bot the actor may manage: of no one in particular, or the actor's own.
bool isManagedBot(const MemberRow &member, const QString &actorId) {
  // Deleted bots are dropped here, so the callers can pass the raw member list.
  if (member.deleted || member.kind != agentKind)
    return false;
  const std::optional<QString> owner = ownerOf(member);
  return !owner || *owner == actorId;
}

// Gives nullopt both when no number was asked for and when no task carries it, so a caller can
// pass an optional number straight on.
std::optional<TaskRow> byOrder(const std::vector<TaskRow> &tasks, std::optional<int> order) {
  if (!order)
    return std::nullopt;
  const auto found = std::find_if(tasks.begin(), tasks.end(),
                                  [&](const TaskRow &task) { return task.projectOrder == qint64(*order); });
  if (found == tasks.end())
    return std::nullopt;
  return *found;
}

// The counts of TaskStatusCounts from a list of all the project's live tasks: ordered by the
// statuses' UTF-8 bytes, as SQLite orders text.
ViewerCounters statusCountsOf(const std::vector<BoardTask> &tasks) {
  // The key is the UTF-8 form because QString compares UTF-16 units, which can order characters
  // outside the basic plane differently. The original QString travels in the value, so nothing is
  // converted back.
  std::map<QByteArray, std::pair<QString, int>> counts;
  for (const BoardTask &card : tasks) {
    // The zero is stored only when a status is first met; later cards get the existing entry.
    // Statuses open, solved, open end as (open, 2), (solved, 1).
    auto &count = counts.try_emplace(card.task.status.toUtf8(), card.task.status, 0).first->second;
    ++count.second;
  }
  ViewerCounters counters;
  for (auto &entry : counts)
    counters.append(std::move(entry.second));
  return counters;
}

} // namespace

// --- View builders ---

OstrelUser LocalOstrel::userOf(const MemberRow &member) const {
  OstrelUser user;
  user.id = member.id;
  // The member's own address wins. The account owner's row may hold none, and the address kept in
  // the replica's meta stands in; for anyone else the field stays at its default.
  if (member.email && !member.email->isEmpty())
    user.email = *member.email;
  else if (member.isOwner)
    user.email = m_replica.getMeta(MetaKey::ownerEmail).value_or(QString());
  if (!isBlank(member.name))
    user.name = member.name;
  // A bot without an owner is shown under the account's owner, so its view still carries an owner
  // id. People get no owner_id at all.
  if (member.kind == agentKind)
    user.owner_id = ownerOf(member).value_or(ownerId());
  user.registered = true;
  user.is_admin = member.isOwner;
  user.is_deleted = false;
  return user;
}

QList<AttachmentView> LocalOstrel::attachmentViews(const std::vector<AttachmentRow> &attachments) const {
  QList<AttachmentView> views;
  views.reserve(qsizetype(attachments.size()));
  for (const AttachmentRow &row : attachments)
    views.append(AttachmentView{row.id, std::nullopt, row.name, row.mime, row.size});
  return views;
}

// Stored files come first, then those in the outbox, in the same view shape, so a reader of the
// list can't tell the two apart.
QList<AttachmentView> LocalOstrel::attachmentViews(const AttachedFiles &files) const {
  QList<AttachmentView> views = attachmentViews(files.stored);
  for (const AttachmentOutboxRow &row : files.pending)
    views.append(AttachmentView{row.id, std::nullopt, row.name, row.mime, row.size});
  return views;
}

// Makes no query of its own: figures, unread state and author arrive ready, so a long list doesn't
// cost reads per card here. The caller shares one LocalTimes between all cards.
TaskView LocalOstrel::taskView(const TaskRow &task, const TaskCardFigures &figures, OstrelUser author,
                               const CardUnread &unread, const LocalTimes &localTimes) const {
  std::optional<QDateTime> deadline;
  if (task.deadline)
    deadline = localTimes.at(*task.deadline);
  TaskThumbnailView card(TaskData(task.title, task.description, task.performerId, deadline), task.projectId,
                         task.status, task.id);
  card.totalComments = figures.totalComments;
  card.neverOpened = unread.unread.neverOpened;
  card.unreadComments = unread.unread.unreadComments;
  card.unreadMention = unread.mention;

  // The other arguments are built from task and figures, not from card, so moving card is fine in
  // whichever order the arguments are evaluated.
  return TaskView(std::move(card), shownTaskNumber(task.projectOrder), std::move(author), figures.liked,
                  figures.totalLikes, localTimes.at(task.createdAt), attachmentViews(figures.files));
}

namespace {

QStringList idsOf(const std::vector<TaskRow> &tasks) {
  QStringList taskIds;
  taskIds.reserve(qsizetype(tasks.size()));
  for (const TaskRow &task : tasks)
    taskIds.append(task.id);
  return taskIds;
}

} // namespace

// The member lookup runs once per distinct author: fifty tasks by two people take two calls of
// memberOf. The cache lives only for this call, so a renamed member shows up on the next read.
QList<TaskView> LocalOstrel::taskViews(const std::vector<BoardTask> &tasks) const {
  const LocalTimes localTimes;
  QHash<QString, OstrelUser> authors;
  QList<TaskView> views;
  views.reserve(qsizetype(tasks.size()));
  for (const BoardTask &card : tasks) {
    auto author = authors.constFind(card.task.authorId);
    // The iterator is taken again from insert, since adding to a QHash may rehash it and
    // invalidate older iterators. The user is later copied into the card because the cache must
    // keep its own.
    if (author == authors.cend())
      author = authors.insert(card.task.authorId, userOf(memberOf(card.task.authorId)));
    views.append(taskView(card.task, card.figures, *author, card.unread, localTimes));
  }
  return views;
}

QList<TaskView> LocalOstrel::taskViews(const std::vector<TaskRow> &tasks,
                                       const QHash<QString, CardUnread> &unread) const {
  // One call fetches the figures of all the tasks. A task missing from either hash gets a
  // default-constructed value, not an error.
  const QHash<QString, TaskCardFigures> figures = m_replica.taskCardFigures(idsOf(tasks), m_actorId);
  std::vector<BoardTask> cards;
  cards.reserve(tasks.size());
  for (const TaskRow &task : tasks)
    cards.push_back(BoardTask{task, figures.value(task.id), unread.value(task.id)});
  return taskViews(cards);
}

QList<TaskView> LocalOstrel::taskViews(const std::vector<TaskRow> &tasks) {
  // Boards show only account projects, where the account-wide mention answer and the one of each
  // task's project agree.
  const HlcVersion epoch = unreadEpoch();
  return taskViews(tasks, m_replica.unreadOfTasks(idsOf(tasks), m_actorId, epoch, mentionName()));
}

ViewerCounters LocalOstrel::statusCounts(const QString &projectId) const {
  return TaskStatusCounts(m_replica.db()).ofProject(projectId);
}

// Callers that don't look up activity pass nullopt, which means that it was not read here, not
// that the project has none.
ProjectView LocalOstrel::projectView(const ProjectRow &project, std::optional<qint64> lastActivityMs,
                                     ViewerCounters counters) const {
  ProjectView view;
  view.id = project.id;
  view.data = ProjectViewData{project.key, project.name};
  view.viewer_counters = std::move(counters);
  view.lastActivityMs = lastActivityMs;
  return view;
}

// Roles are listed per project, so a member of two of the given projects appears twice, each time
// with that project's role.
QList<UserRole> LocalOstrel::participantsOf(const QStringList &projectIds) const {
  QList<UserRole> roles;
  for (const QString &projectId : projectIds) {
    for (const ProjectMemberRow &membership : m_replica.projectMembers(projectId)) {
      const MemberRow member = memberOf(membership.memberId);
      // A role of another name has no view.
      if (const std::optional<ProjectRoleType> role = projectRoleTypeFromName(membership.role))
        roles.append(UserRole{projectId, userOf(member), *role});
    }
  }
  return roles;
}

// Collects unfinished tasks of the given performers across the account's projects. A project
// without such a task is left out entirely, along with its participants; an empty set of
// performers therefore gives an empty board.
BoardState LocalOstrel::performerBoard(const QSet<QString> &performerIds) {
  const std::vector<ProjectRow> projects = accountProjects();
  QList<TaskCard> cards;
  QStringList shownProjectIds;
  for (const ProjectRow &project : projects) {
    std::vector<TaskRow> kept;
    for (TaskRow &task : m_replica.tasks(project.id, TaskListOptions{.all = true})) {
      if (!finishedTaskStatuses().contains(task.status) && task.performerId &&
          performerIds.contains(*task.performerId))
        kept.push_back(std::move(task));
    }
    if (kept.empty())
      continue;
    shownProjectIds.append(project.id);
    for (TaskView &view : taskViews(kept))
      cards.append(std::make_shared<const TaskView>(std::move(view)));
  }
  // These counters cover the whole project, not only the cards shown: a project with three live
  // tasks, one of them the performer's, shows one card but counts three.
  const QHash<QString, StatusCounts> counts = TaskStatusCounts(m_replica.db()).all();
  QList<ProjectView> views;
  for (const ProjectRow &project : projects) {
    if (shownProjectIds.contains(project.id))
      views.append(projectView(project, std::nullopt, counts.value(project.id)));
  }
  return BoardState(m_actorId, std::move(views), std::move(cards), participantsOf(shownProjectIds),
                    std::nullopt);
}

// --- Reads ---

std::vector<MemberRow> LocalOstrel::ownedBots() const {
  std::vector<MemberRow> bots;
  for (MemberRow &member : m_replica.members()) {
    // An unset owner never equals the actor's id, so bots of no one in particular are left out.
    // That is narrower than isManagedBot, which accepts them.
    if (!member.deleted && member.owner == m_actorId)
      bots.push_back(std::move(member));
  }
  return bots;
}

// Compares case-sensitively and looks only at the account's projects, while the check made on
// creating a project looks at the whole replica.
bool LocalOstrel::accountHasProject(const QString &key) const {
  const std::vector<ProjectRow> projects = accountProjects();
  return std::any_of(projects.begin(), projects.end(),
                     [&](const ProjectRow &project) { return project.key == key; });
}

// Returns the stored epoch if there is one, so it stays put between calls. Callers must expect
// that the first call may write to the replica.
HlcVersion LocalOstrel::unreadEpoch() {
  if (const std::optional<HlcVersion> epoch = m_replica.taskReadVersion())
    return *epoch;
  // The first device that counts unread items fixes the epoch for the account: nothing made
  // before it ever counts as unread.
  TaskReadRow marker;
  // The version is read only after append, which is what gives the marker its version.
  append(marker, OpType::markTaskRead, std::nullopt);
  return marker.version();
}

// The name that mentions are matched against: the actor's name, or the email when the name is
// blank. It is empty if the actor has no row or has neither; unlike userOf, it doesn't consult the
// owner's address in the meta.
QString LocalOstrel::mentionName() const {
  const std::optional<local_ostrel::MemberNaming> actor = local_ostrel::memberNaming(m_replica, m_actorId);
  if (!actor)
    return {};
  if (!isBlank(actor->name))
    return actor->name;
  return actor->email.value_or(QString());
}

UnreadBasis LocalOstrel::unreadBasis() {
  const HlcVersion epoch = unreadEpoch();
  return UnreadBasis{m_actorId, epoch, mentionName()};
}

QHash<QString, QString> LocalOstrel::unreadMentionTasks(const std::optional<QString> &projectId) {
  const QString name = mentionName();
  QHash<QString, QString> tasks = m_replica.unreadMentionTasks(m_actorId, unreadEpoch(), projectId, name);
  // For a named project the replica has already narrowed the result. Otherwise it spans the whole
  // replica and is cut down to the account's projects below.
  if (projectId)
    return tasks;
  QSet<QString> accountIds;
  for (const ProjectRow &project : accountProjects())
    accountIds.insert(project.id);
  // The hash maps a task id to its project id, so the value is what gets tested: with t1 in p1 and
  // t2 in p2, and only p1 in the account, t2 is dropped.
  tasks.removeIf([&](const auto &entry) { return !accountIds.contains(entry.value()); });
  return tasks;
}

QCoro::Task<OstrelUser> LocalOstrel::whoami() {
  co_return userOf(memberOf(m_actorId));
}

QCoro::Task<QList<ProjectView>> LocalOstrel::getProjects() {
  // Activity and counts are read once for all projects and then looked up by id, instead of being
  // queried inside the loop.
  const QHash<QString, qint64> activity = m_replica.projectLastActivity();
  const QHash<QString, StatusCounts> counts = TaskStatusCounts(m_replica.db()).all();
  QList<ProjectView> views;
  for (const ProjectRow &project : accountProjects()) {
    // constFind tells a missing entry from a stored zero; value() would turn both into 0 and the
    // view would claim an activity time.
    const auto last = activity.constFind(project.id);
    views.append(projectView(project, last == activity.cend() ? std::nullopt : std::optional<qint64>(*last),
                             counts.value(project.id)));
  }
  sortByActivity(views);
  co_return views;
}

// Updates activity and counters in place and restores the order. It neither adds nor removes
// projects, ignores ids that are not listed, and leaves key and name as they were.
void LocalOstrel::refreshProjects(QList<ProjectView> &listed, const QSet<QString> &projectIds) const {
  QStringList ids;
  for (const ProjectView &project : std::as_const(listed)) {
    if (projectIds.contains(project.id))
      ids.append(project.id);
  }
  if (ids.isEmpty())
    return;
  const QHash<QString, qint64> activity = m_replica.projectLastActivity(ids);
  const QHash<QString, StatusCounts> counts = TaskStatusCounts(m_replica.db()).ofProjects(ids);
  // Only the named projects move: sorted among themselves, they are merged back among the others,
  // which gives what a whole sort gives when the others are in order. Taken out one by one and
  // put back one by one, a change of every project moved the whole list once per project.
  QList<ProjectView> kept;
  QList<ProjectView> refreshed;
  kept.reserve(listed.size());
  // Empties listed into two lists that each keep their relative order. From here until it is
  // assigned again, listed holds moved-from views and must not be read.
  for (ProjectView &project : listed)
    (projectIds.contains(project.id) ? refreshed : kept).append(std::move(project));
  for (ProjectView &project : refreshed) {
    const auto last = activity.constFind(project.id);
    project.lastActivityMs = last == activity.cend() ? std::nullopt : std::optional<qint64>(*last);
    project.viewer_counters = counts.value(project.id);
  }
  // The merge needs both halves sorted. If the untouched projects were out of order on entry, only
  // a full sort gives the right result.
  const bool keptInOrder = std::is_sorted(kept.cbegin(), kept.cend(), listedBefore);
  // Kept as an index and taken before the append: growing the list may reallocate it and would
  // invalidate an iterator.
  const qsizetype middle = kept.size();
  kept.append(std::move(refreshed));
  listed = std::move(kept);
  if (!keptInOrder) {
    sortByActivity(listed);
    return;
  }
  // With kept activities 90, 50, 10 and refreshed ones 60, 70, middle is 3; the tail is sorted to
  // 70, 60 and the merge gives 90, 70, 60, 50, 10.
  std::sort(listed.begin() + middle, listed.end(), listedBefore);
  std::inplace_merge(listed.begin(), listed.begin() + middle, listed.end(), listedBefore);
}

QCoro::Task<Project> LocalOstrel::getProject(QString projectId) {
  const std::optional<ProjectRow> project = m_replica.project(projectId);
  if (!project)
    throw NotFoundException(QStringLiteral("Проект ") + projectId);
  co_return Project{projectView(*project, std::nullopt, statusCounts(projectId)),
                    participantsOf({projectId})};
}

// The key names a project and optionally a task number in it. An unset archive asks for every live
// task, while true or false is passed on as a filter. Without projectId the key must match exactly
// one account project.
QCoro::Task<BoardState> LocalOstrel::getBoardByKey(QString key, std::optional<QString> projectId,
                                                   std::optional<bool> archive) {
  const TaskKey taskKey = parseTaskKey(key);
  std::vector<ProjectRow> candidates = accountProjectsByKey(taskKey.projectKey);
  // Projects that share a key come oldest first, as the key lookups of the replica order them.
  std::stable_sort(candidates.begin(), candidates.end(), [](const ProjectRow &a, const ProjectRow &b) {
    return std::tie(a.createdAt, a.id) < std::tie(b.createdAt, b.id);
  });

  std::optional<ProjectRow> chosen;
  if (!projectId) {
    if (candidates.size() > 1) {
      QList<AmbiguousProjectCandidate> ambiguous;
      for (const ProjectRow &candidate : candidates) {
        // The title of the task with the asked number helps to tell the candidates apart; it stays
        // unset if that project has no such task or the key has no number.
        std::optional<QString> title;
        if (const std::optional<TaskRow> task =
                byOrder(m_replica.tasks(candidate.id, TaskListOptions{.all = true}), taskKey.number))
          title = task->title;
        ambiguous.append(AmbiguousProjectCandidate{candidate.id, candidate.name, title});
      }
      throw AmbiguousProjectKeyException(std::move(ambiguous));
    }
    if (candidates.empty())
      throw NotFoundException(QStringLiteral("Проект ") + taskKey.projectKey);
    chosen = candidates.front();
  } else {
    // The id is searched only among the projects with this key, so a valid id paired with another
    // project's key is reported as not found.
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const ProjectRow &project) { return project.id == *projectId; });
    if (found == candidates.end())
      throw NotFoundException(QStringLiteral("Проект ") + taskKey.projectKey + u'/' + *projectId);
    chosen = *found;
  }

  const TaskListOptions options =
      archive ? TaskListOptions{.archive = *archive} : TaskListOptions{.all = true};
  // Taken before the tasks are read, because the first call may append the marker that the unread
  // state is measured from.
  const HlcVersion epoch = unreadEpoch();
  const std::vector<BoardTask> tasks =
      m_replica.boardTasks(chosen->id, options, m_actorId, epoch, mentionName());
  std::optional<QString> shownTaskId;
  if (taskKey.number) {
    // Searched among the listed tasks only: a task that the archive filter left out gives a board
    // with no shown task, not an exception.
    const auto shown = std::find_if(tasks.begin(), tasks.end(), [&](const BoardTask &card) {
      return card.task.projectOrder == qint64(*taskKey.number);
    });
    if (shown != tasks.end())
      shownTaskId = shown->task.id;
  }

  // Without the archive's filter the board lists every live task of the project: its rows hold the
  // status counts, and reading them again would walk the same tasks a second time.
  ViewerCounters counters = archive ? statusCounts(chosen->id) : statusCountsOf(tasks);
  QList<TaskCard> cards;
  for (TaskView &view : taskViews(tasks))
    cards.append(std::make_shared<const TaskView>(std::move(view)));
  co_return BoardState(m_actorId, {projectView(*chosen, std::nullopt, std::move(counters))}, std::move(cards),
                       participantsOf({chosen->id}), std::move(shownTaskId));
}

QCoro::Task<BoardState> LocalOstrel::getPersonalBoard() {
  co_return performerBoard({m_actorId});
}

QCoro::Task<BoardState> LocalOstrel::getBotsBoard() {
  // An actor without bots gives an empty set, and performerBoard then returns a board without
  // cards.
  QSet<QString> botIds;
  for (const MemberRow &bot : ownedBots())
    botIds.insert(bot.id);
  co_return performerBoard(botIds);
}

QCoro::Task<QList<OstrelUser>> LocalOstrel::getPossibleParticipants() {
  QList<OstrelUser> users;
  for (const MemberRow &member : m_replica.members()) {
    // The actor may be a bot that passes isManagedBot itself, so its own id is excluded
    // separately.
    if (member.id != m_actorId && isManagedBot(member, m_actorId))
      users.append(userOf(member));
  }
  co_return users;
}

QCoro::Task<QList<CommentView>> LocalOstrel::getTaskComments(QString taskId) {
  // The files of all the task's comments come in one read, keyed by comment id; a comment without
  // files falls back to an empty set.
  const QHash<QString, AttachedFiles> files = m_replica.commentFiles(taskId);
  const LocalTimes localTimes;
  QHash<QString, OstrelUser> authors;
  QList<CommentView> views;
  for (const CommentRow &comment : m_replica.comments(taskId)) {
    auto author = authors.constFind(comment.authorId);
    if (author == authors.cend())
      author = authors.insert(comment.authorId, userOf(memberOf(comment.authorId)));
    // The comparison with m_actorId marks the actor's own comments by the same rule that
    // ownCommentOf applies before an edit or a deletion.
    views.append(CommentView{comment.id, comment.taskId, *author, comment.message,
                             localTimes.at(comment.createdAt), comment.authorId == m_actorId,
                             attachmentViews(files.value(comment.id))});
  }
  co_return views;
}

QCoro::Task<MyAgents> LocalOstrel::getMyAgents() {
  MyAgents agents;
  for (const MemberRow &member : m_replica.members()) {
    // Unlike the list of possible participants, this one keeps the actor itself if it is a bot
    // that qualifies.
    if (isManagedBot(member, m_actorId))
      agents.agents.append(AgentView{userOf(member), member.host, member.rules});
  }
  co_return agents;
}

} // namespace ostrel
