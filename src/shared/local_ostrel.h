#pragma once

#include "shared/model/attachment_outbox_row.h"
#include "shared/model/rows.h"
#include "shared/model/views.h"
#include "shared/ostrel_api.h"
#include "shared/replica/hlc.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/utils/local_times.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ostrel {

// The domain of the e-mail addresses given to new bots.
inline constexpr auto kAgentEmailDomain = "agents.ostrel.app";

// What the bots' inbox holds.
struct AgentInbox {
  QList<AgentAssignmentItem> assignments;
  QList<AgentInboxItem> items;
};

// The data API over the local replica: every read comes from the replica's tables, every change
// is whole rows appended to the op log; never touches the network. It acts on behalf of one
// member (the actor): the account owner in the app's instance, a bot in each bot's instance.
// Several instances share one replica and its clock. The replica must hold "owner_member_id".
class LocalOstrel : public OstrelApi {
public:
  // `replica` is not owned and must outlive the instance.
  LocalOstrel(Replica &replica, QString actorId,
              QString agentEmailDomain = QString::fromLatin1(kAgentEmailDomain));

  const QString &actorId() const { return m_actorId; }
  Replica &replica() const { return m_replica; }

  // --- Reads (local_ostrel_reads.cpp) ---

  QCoro::Task<OstrelUser> whoami() override;
  QCoro::Task<QList<ProjectView>> getProjects() override;
  // A list of getProjects with the last activity and task counts of the projects in `projectIds`
  // read again, in getProjects' order again; the other projects stay as they are.
  void refreshProjects(QList<ProjectView> &listed, const QSet<QString> &projectIds) const;
  QCoro::Task<Project> getProject(QString projectId) override;
  QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                        std::optional<bool> archive) override;
  QCoro::Task<BoardState> getPersonalBoard() override;
  QCoro::Task<QList<OstrelUser>> getPossibleParticipants() override;
  QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) override;
  QCoro::Task<MyAgents> getMyAgents() override;

  // The unfinished tasks performed by the actor's bots.
  QCoro::Task<BoardState> getBotsBoard();
  // Live members whose owner is the actor, in the replica's member order.
  std::vector<MemberRow> ownedBots() const;
  bool accountHasProject(const QString &key) const;
  // Where unread counting starts; appended on first need.
  HlcVersion unreadEpoch();
  // Task id to project id of the tasks with an unread mention of the actor; without a project,
  // only those of the account projects.
  QHash<QString, QString> unreadMentionTasks(const std::optional<QString> &projectId = std::nullopt);

  // --- Writes (local_ostrel_writes.cpp) ---

  QCoro::Task<QString> createProject(ProjectData project) override;
  QCoro::Task<> editProject(QString projectId, ProjectData project) override;
  QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData task) override;
  QCoro::Task<QString> editTask(QString taskId, TaskData task) override;
  QCoro::Task<QString> updateStatus(QString taskId, QString newStatus,
                                    std::optional<QString> newPerformerId) override;
  QCoro::Task<QString> comment(QString taskId, QString message) override;
  QCoro::Task<> editComment(QString commentId, QString message) override;
  QCoro::Task<> deleteComment(QString commentId) override;
  QCoro::Task<> setTaskLike(TaskLike like) override;
  QCoro::Task<> moveSolvedToClosed(QString projectId) override;
  QCoro::Task<CreatedAgent> createAgent(QString name) override;
  QCoro::Task<> renameAgent(QString agentId, QString name) override;
  QCoro::Task<> deleteAgent(QString agentId) override;

  // Adds the member to the project with the role, or brings a removed membership back.
  void setProjectMember(const QString &projectId, const QString &memberId, ProjectRoleType role);
  // "agent-" + the lower-cased id's last 10 characters (11, 12, … while taken by another live
  // member, at last the whole id) + "@" + `domain`.
  static QString agentEmail(const QString &memberId, const std::vector<MemberRow> &members,
                            const QString &domain);

  // --- Calls for the bots (local_ostrel_bots.cpp) ---

  // The beginning of a bot's progress comment, posted while its run is under way.
  static constexpr QStringView progressCommentMarker = u"⏳ Готовлю ответ…";
  // The project digest's token budget when the caller gives none.
  static constexpr int defaultContextTokenBudget = 30000;

  static QString inboxWatermarkKey(const QString &memberId);
  // "hlc:" + ms + ":" + counter + ":" + device id (which may hold ":"); anything else is none.
  static std::optional<HlcVersion> decodeInboxWatermark(const QString &token);
  // What the owner asked of the actor (a bot) after the watermark, and its new assignments.
  // Virtual so that tests can make the bots' inbox read fail.
  virtual QCoro::Task<AgentInbox> getAgentInbox(QString watermarkToken);
  // The tasks whose latest comment of the bot is its unfinished progress comment.
  QCoro::Task<QList<AgentAssignmentItem>> getAgentInterrupted();
  QCoro::Task<TaskView> getTaskByKey(QString projectKey, qint64 number);
  // The project digest for a bot's prompt; `key` is a project or task key.
  QCoro::Task<QString> getProjectContext(QString key, std::optional<int> tokenBudget, QString excludedTaskId);
  QCoro::Task<QString> getCharter();
  void setMemberHost(const QString &memberId, const QString &deviceId);
  void setMemberRules(const QString &memberId, const QString &rules);

  // --- Devices, read markers, counters, attachments (local_ostrel_device.cpp) ---

  std::vector<DeviceRow> devices() const;
  // This device's heartbeat.
  void setDevice(std::optional<int> battery, bool caffeine, const QString &name);
  void sendDeviceCmd(const QString &targetDeviceId, const QString &kind, const QString &payload = QString());
  void markTaskRead(const QString &projectId, const QString &taskId);
  void markTaskCommentsRead(const QString &projectId, const QString &taskId);
  int unreadTotal();
  int unreadTaskCount(const QString &projectId);
  int unreadArchiveCount(const QString &projectId);
  int unreadMentionCount(const QString &projectId);
  // unreadTaskCount, unreadArchiveCount and unreadMentionCount of each listed project, in one read.
  QHash<QString, ProjectUnread> unreadOfProjects(const QStringList &projectIds);
  // unreadOfProjects of every account project.
  QHash<QString, ProjectUnread> unreadOfAccountProjects();
  bool hasUnreadMention(const QString &projectId, const QString &taskId);
  int unreadCommentsOf(const QString &projectId, const QString &taskId);
  void attachUploaded(const QString &attachmentId, const QString &taskId,
                      const std::optional<QString> &commentId, const QString &name,
                      const std::optional<QString> &mime, qint64 size,
                      const std::optional<QString> &sha256 = std::nullopt);
  void deleteAttachment(const QString &attachmentId);

private:
  // --- Shared steps (local_ostrel.cpp) ---

  // Stamps `row` afresh (after its stored version, so a local write always wins) and appends it as
  // one operation of the actor. `atStamp` gets the stamp's milliseconds before the row is appended,
  // for the columns that carry the write's time. `meta` is written in the operation's transaction.
  void append(VersionedRow &row, const char *opType, const std::optional<HlcVersion> &base,
              const std::function<void(qint64 stampMs)> &atStamp = {},
              const std::vector<std::pair<QString, QString>> &meta = {});
  QString ownerId() const;
  MemberRow memberOf(const QString &id) const;
  TaskRow taskOf(const QString &id) const;
  CommentRow commentOf(const QString &id) const;
  // The signed-in member and the bots it owns.
  QStringList accountMemberIds() const;
  std::vector<ProjectRow> accountProjects() const;
  std::vector<ProjectRow> accountProjectsByKey(const QString &key) const;

  // --- View builders (local_ostrel_reads.cpp) ---

  OstrelUser userOf(const MemberRow &member) const;
  TaskView taskView(const TaskRow &task, const TaskCardFigures &figures, OstrelUser author,
                    const CardUnread &unread, const LocalTimes &localTimes) const;
  // The views of the cards in order, each author read once.
  QList<TaskView> taskViews(const std::vector<BoardTask> &tasks) const;
  // The views of `tasks` in order, with the unread state of each task by id (a task missing from
  // it has none). Their figures are read for the whole list at once, so a board costs the same
  // few statements whatever its size.
  QList<TaskView> taskViews(const std::vector<TaskRow> &tasks,
                            const QHash<QString, CardUnread> &unread) const;
  // The same with each task's unread state and mentions of the actor.
  QList<TaskView> taskViews(const std::vector<TaskRow> &tasks);
  // The name by which a comment mentions the actor: the member's name, else their e-mail.
  QString mentionName() const;
  // Whom the unread counters count for: the actor, the epoch (appended on first need) and the
  // mention name.
  UnreadBasis unreadBasis();
  // The project's live tasks by status, in the statuses' byte order.
  ViewerCounters statusCounts(const QString &projectId) const;
  ProjectView projectView(const ProjectRow &project, std::optional<qint64> lastActivityMs,
                          ViewerCounters counters) const;
  QList<UserRole> participantsOf(const QStringList &projectIds) const;
  QList<AttachmentView> attachmentViews(const std::vector<AttachmentRow> &attachments) const;
  // The stored attachments, then the pending files.
  QList<AttachmentView> attachmentViews(const AttachedFiles &files) const;
  // The unfinished tasks of the account projects whose performer is one of `performerIds`.
  BoardState performerBoard(const QSet<QString> &performerIds);

  // --- Write steps (local_ostrel_writes.cpp) ---

  void applyParticipants(const QString &projectId, const ProjectData &project);
  // Writes nothing unless the member holds a live role in the project.
  void removeProjectMember(const QString &projectId, const QString &memberId);
  // The comment, when the actor wrote it; else ForbiddenException.
  CommentRow ownCommentOf(const QString &commentId) const;
  // The bot, when it is one that the actor's bot lists show; else ForbiddenException.
  MemberRow ownBotOf(const QString &memberId) const;

  Replica &m_replica;
  QString m_actorId;
  QString m_agentEmailDomain;
};

// The replica's owner member id: from the meta, else from the pulled member rows, else a new
// owner member. `email` (when given) is stored as "owner_email" with a newly learned owner.
QCoro::Task<QString> ensureOwnerFromJournal(Replica &replica, std::optional<QString> email);
// The replica's owner member id, or a new owner member "Я" appended by itself.
QCoro::Task<QString> ensureOwner(Replica &replica, std::optional<QString> email);

} // namespace ostrel
