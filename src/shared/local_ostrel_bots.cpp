/*
 * Serves the bots that work in the tracker: the actor of the instance is the bot, and what it is
 * asked, its interrupted runs and its prompt material are read from the replica. A bot's sweep
 * passes a watermark token to getAgentInbox, which decodes it, gathers newer comments, mentions
 * and attachments, and gives each item a token of the same form for the next call. Tasks without a
 * shown number are left out of the inbox and of the interrupted list. The two member setters at
 * the end go the other way, through append, and write only on a real change.
 */
#include "shared/local_ostrel.h"

#include "shared/local_ostrel_helpers.h"
#include "shared/project_context.h"
#include "shared/replica/meta_keys.h"
#include "shared/utils/mentions.h"
#include "shared/utils/task_key.h"

#include <QDateTime>

#include <algorithm>

namespace ostrel {

using local_ostrel::isBlank;

namespace {

// Shared by versionToken and decodeInboxWatermark, which must agree: with another prefix, tokens
// kept from before would decode to none.
const QString watermarkPrefix = QStringLiteral("hlc:");

// The inbox item id of a version, which the daemon hands back as its watermark.
QString versionToken(const HlcVersion &version) {
  // Milliseconds 1700, counter 2 and device "pc" give "hlc:1700:2:pc". The device id goes last
  // because it is the one part that may hold the separator.
  return watermarkPrefix + QString::number(version.ms) + u':' + QString::number(version.counter) + u':' +
         version.deviceId;
}

// True when the text names at least one of the members by id link, name or e-mail. A blank name or
// e-mail is not tried.
bool mentionsAnyOf(const QString &message, const std::vector<MemberRow> &members) {
  return std::any_of(members.begin(), members.end(), [&](const MemberRow &member) {
    return mentionsMemberLink(message, member.id) ||
           (!isBlank(member.name) && mentionsMember(message, member.name)) ||
           (!isBlank(member.email) && mentionsMember(message, *member.email));
  });
}

// An inbox item with the version it sorts by.
struct VersionedItem {
  // Kept beside the item because its text id does not sort by time: as text, "hlc:10:…" comes
  // before "hlc:9:…".
  HlcVersion version;
  AgentInboxItem item;
};

} // namespace

// The member id in the key keeps apart the watermarks of bots that share one replica.
QString LocalOstrel::inboxWatermarkKey(const QString &memberId) {
  return QStringLiteral("inbox_watermark:") + memberId;
}

std::optional<HlcVersion> LocalOstrel::decodeInboxWatermark(const QString &token) {
  if (!token.startsWith(watermarkPrefix))
    return std::nullopt;
  // "hlc:1700:2:pc:a" splits into five parts: 1700 and 2 are the numbers, and the parts from index
  // 3 on are joined again to "pc:a". "hlc:1700:2" has only three parts and gives none.
  const QStringList parts = token.split(u':');
  if (parts.size() < 4)
    return std::nullopt;
  bool msOk = false;
  bool counterOk = false;
  const qint64 ms = parts[1].toLongLong(&msOk);
  const qint64 counter = parts[2].toLongLong(&counterOk);
  if (!msOk || !counterOk)
    return std::nullopt;
  return HlcVersion{ms, counter, parts.mid(3).join(u':')};
}

// Collects from three reads: the owner's requests, mentions of the bot, and attachments. They are
// merged by version, and the assignments are added apart from them. A token that does not decode
// goes to the reads as no watermark.
QCoro::Task<AgentInbox> LocalOstrel::getAgentInbox(QString watermarkToken) {
  const QString owner = ownerId();
  const QString &bot = m_actorId;
  const std::optional<HlcVersion> watermark = decodeInboxWatermark(watermarkToken);
  const LocalTimes localTimes;

  QHash<QString, QString> projectKeys;
  // Looks each project up once per call and keeps its key. A task whose project is not in the
  // replica fails the whole inbox read with NotFoundException.
  auto projectKeyOf = [&](const QString &projectId) {
    auto found = projectKeys.constFind(projectId);
    if (found == projectKeys.cend()) {
      const std::optional<ProjectRow> project = m_replica.project(projectId);
      if (!project)
        throw NotFoundException(QStringLiteral("Проект ") + projectId);
      found = projectKeys.insert(projectId, project->key);
    }
    return *found;
  };
  // Call it only after checking that the task has a shown number, since the number is dereferenced
  // here. The id follows the comment's version but the time shown is its creation, so the two
  // differ once the row has been written again.
  auto commentItem = [&](const CommentRow &comment, const TaskRow &task) {
    return VersionedItem{comment.version(),
                         AgentInboxItem{versionToken(comment.version()), task.id,
                                        projectKeyOf(task.projectId), *shownTaskNumber(task.projectOrder),
                                        task.title, comment.message, localTimes.at(comment.createdAt),
                                        attachmentViews(m_replica.commentAttachments(comment.id)),
                                        comment.deviceId}};
  };

  // The members of a project besides the bot and the owner; one comment naming one of them
  // is meant for that member, not for the bot.
  QHash<QString, std::vector<MemberRow>> othersByProject;
  // The reference points into the hash, which a later insert may rearrange, so use it before the
  // next call. Deleted members are left out, so naming one does not turn a comment away from the
  // bot.
  auto othersOf = [&](const QString &projectId) -> const std::vector<MemberRow> & {
    auto found = othersByProject.find(projectId);
    if (found == othersByProject.end()) {
      std::vector<MemberRow> others;
      for (const ProjectMemberRow &membership : m_replica.projectMembers(projectId)) {
        if (membership.memberId == bot || membership.memberId == owner)
          continue;
        std::optional<MemberRow> member = m_replica.member(membership.memberId);
        if (member && !member->deleted)
          others.push_back(std::move(*member));
      }
      found = othersByProject.insert(projectId, std::move(others));
    }
    return *found;
  };

  std::vector<VersionedItem> items;
  // Holds only the comments accepted by the first loop. One dropped there for naming another
  // member stays open to the mention loop, so a comment naming both that member and the bot still
  // arrives, and arrives once.
  QSet<QString> taken;
  for (const CommentRow &comment : m_replica.agentInboxComments(bot, owner, watermark)) {
    const TaskRow task = taskOf(comment.taskId);
    if (!shownTaskNumber(task.projectOrder) || mentionsAnyOf(comment.message, othersOf(task.projectId)))
      continue;
    taken.insert(comment.id);
    items.push_back(commentItem(comment, task));
  }

  // Read at the first candidate: most sweeps have none.
  std::optional<std::optional<local_ostrel::MemberNaming>> botMember;
  for (const CommentRow &comment : m_replica.agentMentionComments(bot, owner, watermark)) {
    if (taken.contains(comment.id))
      continue;
    // The outer optional tells whether the read was made, the inner one whether the member was
    // found. A missing member is therefore not looked up again, and then only an id link counts as
    // a mention.
    if (!botMember)
      botMember = local_ostrel::memberNaming(m_replica, bot);
    // The bot's e-mail is not tried here, unlike in mentionsAnyOf.
    const bool mentioned =
        mentionsMemberLink(comment.message, bot) ||
        (*botMember && !isBlank((*botMember)->name) && mentionsMember(comment.message, (*botMember)->name));
    if (!mentioned)
      continue;
    const TaskRow task = taskOf(comment.taskId);
    if (shownTaskNumber(task.projectOrder))
      items.push_back(commentItem(comment, task));
  }

  // An attachment has no message of its own, so the item gets a text made from the file name, and
  // the file as its single attachment. Its time comes from the row's version.
  for (const AttachmentRow &attachment : m_replica.agentInboxAttachments(bot, watermark)) {
    const TaskRow task = taskOf(attachment.taskId);
    if (!shownTaskNumber(task.projectOrder))
      continue;
    items.push_back(VersionedItem{
        attachment.version(),
        AgentInboxItem{versionToken(attachment.version()), task.id, projectKeyOf(task.projectId),
                       *shownTaskNumber(task.projectOrder), task.title,
                       QStringLiteral("📎 вложение «") + attachment.name + u'»',
                       localTimes.at(attachment.hlcMs), attachmentViews({attachment}), attachment.deviceId}});
  }

  // The reads overlap in time, so they are put in one order. The last item then carries the newest
  // version, and its id used as the next watermark covers those before it. Equal versions keep the
  // order of the reads.
  std::stable_sort(items.begin(), items.end(), [](const VersionedItem &a, const VersionedItem &b) {
    return compareHlcVersion(a.version, b.version) < 0;
  });

  AgentInbox inbox;
  for (VersionedItem &item : items)
    inbox.items.append(std::move(item.item));
  // This read takes no watermark, so moving the watermark on does not drop an assignment from the
  // list.
  for (const TaskRow &task : m_replica.agentAssignments(bot)) {
    if (shownTaskNumber(task.projectOrder))
      inbox.assignments.append(AgentAssignmentItem{task.id, projectKeyOf(task.projectId),
                                                   *shownTaskNumber(task.projectOrder), task.title});
  }
  co_return inbox;
}

QCoro::Task<QList<AgentAssignmentItem>> LocalOstrel::getAgentInterrupted() {
  QList<AgentAssignmentItem> interrupted;
  for (const TaskRow &task : m_replica.agentDraftTasks(m_actorId)) {
    if (!shownTaskNumber(task.projectOrder))
      continue;
    // Chosen by version, not by place in the list, and among the bot's own comments only. With a
    // progress comment at 100, the bot's answer at 200 and another member's comment at 300, the
    // answer is the latest and the task is skipped.
    std::optional<CommentRow> latest;
    for (CommentRow &comment : m_replica.comments(task.id)) {
      if (comment.authorId == m_actorId &&
          (!latest || compareHlcVersion(comment.version(), latest->version()) > 0))
        latest = std::move(comment);
    }
    // A run that ended has posted its answer after the progress comment.
    if (!latest || !latest->message.startsWith(progressCommentMarker))
      continue;
    const std::optional<ProjectRow> project = m_replica.project(task.projectId);
    if (!project)
      throw NotFoundException(QStringLiteral("Проект ") + task.projectId);
    interrupted.append(
        AgentAssignmentItem{task.id, project->key, *shownTaskNumber(task.projectOrder), task.title});
  }
  co_return interrupted;
}

QCoro::Task<TaskView> LocalOstrel::getTaskByKey(QString projectKey, qint64 number) {
  const std::optional<ProjectRow> project = m_replica.projectByKey(projectKey);
  if (!project)
    throw NotFoundException(QStringLiteral("Проект ") + projectKey);
  const std::optional<TaskRow> task = m_replica.taskByNumber(project->id, number);
  if (!task)
    throw NotFoundException(QStringLiteral("Задача ") + projectKey + u'-' + QString::number(number));
  // The empty hash means the view carries no unread state.
  QList<TaskView> views = taskViews({*task}, {});
  co_return std::move(views.front());
}

QCoro::Task<QString> LocalOstrel::getProjectContext(QString key, std::optional<int> tokenBudget,
                                                    QString excludedTaskId) {
  // A task key is cut down to its project: "ABC-12" reads the project "ABC".
  const QString projectKey = parseTaskKey(key).projectKey;
  const std::optional<ProjectRow> project = m_replica.projectByKey(projectKey);
  if (!project)
    throw NotFoundException(QStringLiteral("Проект ") + projectKey);

  // Deleted members keep their names: old tasks still show who wrote them.
  QHash<QString, QString> names;
  for (const MemberRow &member : m_replica.members())
    names.insert(member.id, !isBlank(member.name)    ? member.name
                            : !isBlank(member.email) ? *member.email
                                                     : QStringLiteral("?"));
  // An unset id and an id without a member both give no name, while a comment's unknown author is
  // shown as "?" below.
  auto nameOf = [&](const std::optional<QString> &id) -> std::optional<QString> {
    if (!id)
      return std::nullopt;
    const auto found = names.constFind(*id);
    return found == names.cend() ? std::nullopt : std::optional<QString>(*found);
  };

  std::vector<TaskRow> tasks = m_replica.tasks(project->id, TaskListOptions{.all = true});
  std::erase_if(tasks, [&](const TaskRow &task) { return task.id == excludedTaskId; });
  // Newest tasks first; those created at the same moment keep the replica's order.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const TaskRow &a, const TaskRow &b) { return a.createdAt > b.createdAt; });

  const LocalTimes localTimes;
  QList<ContextTask> context;
  for (const TaskRow &task : tasks) {
    QList<ContextComment> thread;
    // The replica lists them newest first.
    const std::vector<CommentRow> comments = m_replica.comments(task.id);
    // Walked backwards so that the thread reads from the oldest comment to the newest.
    for (auto comment = comments.rbegin(); comment != comments.rend(); ++comment)
      thread.append(ContextComment{names.value(comment->authorId, QStringLiteral("?")), comment->message});
    std::optional<QDateTime> deadline;
    if (task.deadline)
      deadline = localTimes.at(*task.deadline);
    context.append(ContextTask{task.id, task.status, task.title, task.description,
                               localTimes.at(task.createdAt), deadline, nameOf(task.authorId),
                               nameOf(task.performerId), std::move(thread)});
  }
  // The default applies only when no budget is given; a budget of 0 is passed on as 0.
  co_return buildProjectContext(context, tokenBudget.value_or(defaultContextTokenBudget));
}

QCoro::Task<QString> LocalOstrel::getCharter() {
  // A charter that was not set reads as empty text, not as an error.
  co_return m_replica.getMeta(MetaKey::charter).value_or(QString());
}

void LocalOstrel::setMemberHost(const QString &memberId, const QString &deviceId) {
  MemberRow member = memberOf(memberId);
  // Setting the same host again appends nothing, so repeated calls do not fill the op log.
  if (member.host == deviceId)
    return;
  // Taken before append, which stamps the row anew: the operation must name the version this
  // change was built on.
  const HlcVersion base = member.version();
  member.host = deviceId;
  append(member, OpType::setMember, base);
}

void LocalOstrel::setMemberRules(const QString &memberId, const QString &rules) {
  // Trimmed before the comparison, so rules that differ from the stored ones only in outer blanks
  // write nothing.
  const QString trimmed = rules.trimmed();
  MemberRow member = memberOf(memberId);
  if (member.rules == trimmed)
    return;
  const HlcVersion base = member.version();
  member.rules = trimmed;
  append(member, OpType::setMember, base);
}

} // namespace ostrel
