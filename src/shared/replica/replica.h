#pragma once

#include "platform/clock.h"
#include "shared/model/attachment_outbox_row.h"
#include "shared/model/rows.h"
#include "shared/model/task_search_hit.h"
#include "shared/replica/hlc.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica_changes.h"
#include "shared/replica/sqlite.h"
#include "shared/replica/unread_counters.h"
#include "shared/utils/json.h"

#include <QHash>
#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

class ProjectActivity;
class SearchIndex;
class UnreadCounters;
class WalCheckpointer;

// One event of the change stream: an operation that changed its row.
struct ReplicaChange {
  Op op;

  bool operator==(const ReplicaChange &) const = default;
};

// One of this device's logged operations with its op-log position.
struct PendingOp {
  Op op;
  qint64 seq = 0;
};

// Which tasks of a project `tasks` lists.
struct TaskListOptions {
  // Every status instead of the active board (or the archive).
  bool all = false;
  // Closed and declined tasks, most recently changed first.
  bool archive = false;
};

// A board card's unread state for one member.
struct TaskUnread {
  bool neverOpened = false;
  int unreadComments = 0;

  bool operator==(const TaskUnread &) const = default;
};

// A card's unread state for one member, and whether one of its unread comments mentions them.
struct CardUnread {
  TaskUnread unread;
  bool mention = false;
};

// The files of a task or comment: its live attachment rows in version order, then its outbox files
// that have no attachment row yet, by creation time.
struct AttachedFiles {
  std::vector<AttachmentRow> stored;
  std::vector<AttachmentOutboxRow> pending;
};

// What a board card shows of its task beyond the task's row.
struct TaskCardFigures {
  int totalComments = 0;
  int totalLikes = 0;
  bool liked = false;
  AttachedFiles files;
};

// A board card's task with what `taskCardFigures` and `unreadOfTasks` give for it.
struct BoardTask {
  TaskRow task;
  TaskCardFigures figures;
  CardUnread unread;
};

// The local replica of one account's workspace: one SQLite file with the op
// log, the replicated rows and the meta table, this device's id, the
// replica's clock and the change stream. Everything runs on the main thread but
// the copying of the write-ahead log back into the file; every write is one
// short transaction.
class Replica : public QObject {
  Q_OBJECT

public:
  static constexpr int schemaVersion = 13;

  // Opens (or creates) the file at `path` and prepares it. A file of an older
  // schema is emptied and rebuilt; a newer one is refused and left as it is.
  // On any failure no connection stays open. `clock` must outlive the replica.
  static std::unique_ptr<Replica> open(const QString &path, const QString &deviceId,
                                       const Clock &clock = Clock::system());
  // Prepares an already opened connection and takes it over (also when
  // preparing fails: the connection is then closed).
  static std::unique_ptr<Replica> opened(std::unique_ptr<SqliteDb> db, const QString &path,
                                         const QString &deviceId, const Clock &clock = Clock::system());

  // Closes an open replica.
  ~Replica() override;

  // Ends the change stream (`closed`), then closes the connection. Nothing
  // but isOpen and close may be called afterwards; a second close does nothing.
  void close();
  bool isOpen() const { return m_db != nullptr; }

  const QString &deviceId() const { return m_deviceId; }
  HlcClock &clock() { return m_clock; }
  const QString &path() const { return m_path; }
  // The connection, for the queries built on this replica. Throws
  // StateError once the replica is closed.
  SqliteDb &db() const;
  // Gives back what bulk work kept: the page cache's unused pages and the file's pages that
  // reads mapped into this process. Reads after it map again only what they touch.
  void releaseMemory();

  // Null when the key was never written.
  std::optional<QString> getMeta(const QString &key) const;
  // Opens no transaction: inside one it is part of it.
  void setMeta(const QString &key, const QString &value);

  // Runs a SELECT with `params` bound in order and gives `reader`'s result
  // for each row (an object of column name to value), in result order.
  template <typename Reader>
  auto selectRows(std::string_view sql, Reader &&reader, const std::vector<SqlValue> &params = {}) const
      -> std::vector<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> {
    std::vector<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> rows;
    forEachRow(sql, params, [&](const Json &row) {
      rows.push_back(reader(row));
      return true;
    });
    return rows;
  }

  // The reader's result for the first row, or null when there is none.
  template <typename Reader>
  auto selectOne(std::string_view sql, Reader &&reader, const std::vector<SqlValue> &params = {}) const
      -> std::optional<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> {
    std::optional<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> first;
    forEachRow(sql, params, [&](const Json &row) {
      first.emplace(reader(row));
      return false;
    });
    return first;
  }

  // Logs a local operation (unless its op id is known) and writes its row
  // when its version is greater than the stored one; true when the row was
  // written, and then a change follows. Throws StateError for an operation
  // whose payload row does not carry its entity id and version. `meta` (key, value) is written
  // in the same transaction when the row is, so that a crash keeps both or neither.
  bool appendOp(const Op &op, const std::vector<std::pair<QString, QString>> &meta = {});
  // Logs a pulled page in one transaction (known op ids skipped) and applies
  // each new operation by last-writer-wins; gives the operations that changed
  // their rows, in order, in the vector they came in, and announces them. An
  // operation whose payload row does not match it is logged but not applied.
  // Any failure leaves nothing of the page behind. `meta` (key, value) is
  // written in the same transaction, whatever the operations changed (the pull
  // cursor moves with its page).
  std::vector<Op> applyRemote(std::vector<Op> ops, const std::vector<std::pair<QString, QString>> &meta = {});

  // --- Sync side (replica_sync_side.cpp) ---

  // This device's operations after the push cursor, at most 200, by seq.
  std::vector<PendingOp> opsSince(qint64 pushCursor) const;
  // How many of this device's operations lie after the push cursor.
  qint64 ownOpsAfter(qint64 pushCursor) const;
  // Writes the task numbers the service assigned (task id, number; in the
  // service's order) into unnumbered tasks and their logged operations;
  // gives the number of rewritten operations, each announced.
  int applyAssignedOrders(const std::vector<std::pair<QString, qint64>> &assigned);
  // Op-log compaction after a sweep; each gives the number of rows removed.
  int vacuumComments(qint64 pushCursor);
  int vacuumTaskReads(qint64 pushCursor);
  int vacuumDeviceRows(qint64 pushCursor);

  // --- Workspace (replica_workspace.cpp) ---

  // Lookups by id give rows whatever their deleted flag.
  std::optional<MemberRow> member(const QString &id) const;
  std::optional<ProjectRow> project(const QString &id) const;
  std::optional<TaskRow> task(const QString &id) const;
  std::optional<CommentRow> comment(const QString &id) const;
  std::optional<AttachmentRow> attachment(const QString &id) const;
  std::optional<ProjectMemberRow> projectMember(const QString &projectId, const QString &memberId) const;
  // The oldest non-deleted project with the key.
  std::optional<ProjectRow> projectByKey(const QString &key) const;
  // The version of the stored row (whatever its deleted flag) that the operation's row would
  // replace; throws StateError for an unknown op type.
  std::optional<HlcVersion> storedVersion(const Op &op) const;

  std::vector<MemberRow> members() const;
  std::vector<ProjectRow> projects() const;
  std::vector<ProjectRow> projectsByKey(const QString &key) const;
  std::vector<ProjectMemberRow> projectMembers(const QString &projectId) const;
  // Non-deleted projects where one of the members holds a live role, by key.
  std::vector<ProjectRow> projectsOfMembers(const QStringList &memberIds) const;
  // The same, only those with this key: a board's lookup reads no other project.
  std::vector<ProjectRow> projectsOfMembersByKey(const QStringList &memberIds, const QString &key) const;
  std::vector<TaskRow> tasks(const QString &projectId, TaskListOptions options = {}) const;
  std::optional<TaskRow> taskByKeyOrder(const QString &projectKey, qint64 taskNumber) const;
  // The live task of one project with this number, the first of the full list by deadline.
  std::optional<TaskRow> taskByNumber(const QString &projectId, qint64 taskNumber) const;
  // Newest first.
  std::vector<CommentRow> comments(const QString &taskId) const;
  std::vector<AttachmentRow> taskAttachments(const QString &taskId) const;
  std::vector<AttachmentRow> commentAttachments(const QString &commentId) const;
  int totalComments(const QString &taskId) const;
  int totalLikes(const QString &taskId) const;
  bool liked(const QString &taskId, const QString &memberId) const;
  // Project id to its last activity, ms.
  QHash<QString, qint64> projectLastActivity() const;
  // The same for the listed projects alone.
  QHash<QString, qint64> projectLastActivity(const QStringList &projectIds) const;
  // totalComments, totalLikes, liked (for the member) and the task's own files, for every listed
  // task in a few statements, whatever the list's length.
  QHash<QString, TaskCardFigures> taskCardFigures(const QStringList &taskIds, const QString &memberId) const;
  // The project's tasks as `tasks` lists them, each with its card's figures and its unread state
  // for the member (as `unreadOfTasks` gives them), in one statement over the tasks and their
  // comments and two for the files, whatever the board's size.
  std::vector<BoardTask> boardTasks(const QString &projectId, TaskListOptions options,
                                    const QString &memberId, const HlcVersion &epoch,
                                    const QString &name) const;
  // Comment id to its files, for the live comments of the task.
  QHash<QString, AttachedFiles> commentFiles(const QString &taskId) const;

  // --- Read markers and unread counters (replica_unread.cpp) ---

  // The account's unread epoch, if set.
  std::optional<HlcVersion> taskReadVersion() const;
  // An empty `statuses` counts every status.
  int unreadTaskCount(const QString &memberId, const HlcVersion &epoch,
                      const std::optional<QString> &projectId, const QStringList &statuses = {}) const;
  QHash<QString, TaskUnread> unreadByTask(const QString &projectId, const QString &memberId,
                                          const HlcVersion &epoch) const;
  // Task id to project id of the tasks with an unread comment mentioning the member.
  QHash<QString, QString> unreadMentionTasks(const QString &memberId, const HlcVersion &epoch,
                                             const std::optional<QString> &projectId,
                                             const QString &name) const;
  // The unread figures of the listed projects for the basis (zeros for a project with nothing
  // unread), as unreadTaskCount and unreadMentionTasks count them, from counters that every write
  // keeps; the first read for another basis counts them anew.
  QHash<QString, ProjectUnread> projectUnread(const UnreadBasis &basis, const QStringList &projectIds) const;
  // unreadByTask and the unread mention of each listed task, in one statement whatever the list's
  // length; a task missing from the answer is deleted or unknown and has neither.
  QHash<QString, CardUnread> unreadOfTasks(const QStringList &taskIds, const QString &memberId,
                                           const HlcVersion &epoch, const QString &name) const;

  // --- Task search (replica_search.cpp) ---

  std::vector<TaskSearchHit> searchTasks(const QString &query,
                                         const std::optional<QString> &projectId = std::nullopt) const;

  // --- Bots' inbox and devices (replica_agent.cpp) ---

  std::vector<CommentRow> agentInboxComments(const QString &botId, const QString &authorId,
                                             const std::optional<HlcVersion> &watermark) const;
  std::vector<CommentRow> agentMentionComments(const QString &botId, const QString &authorId,
                                               const std::optional<HlcVersion> &watermark) const;
  std::vector<AttachmentRow> agentInboxAttachments(const QString &botId,
                                                   const std::optional<HlcVersion> &watermark) const;
  std::vector<TaskRow> agentAssignments(const QString &botId) const;
  std::vector<TaskRow> agentDraftTasks(const QString &botId) const;
  std::vector<DeviceRow> deviceRows() const;
  std::vector<DeviceCmdRow> deviceCmdsFor(const QString &targetDeviceId, const QString &afterId) const;
  // True when the op that wrote the command was made by a live owner member.
  bool deviceCmdFromOwner(const QString &commandId) const;
  std::optional<QString> ownerMemberFromJournal() const;

  // --- Attachment outbox (replica_outbox.cpp) ---

  void outboxInsert(const AttachmentOutboxRow &row);
  void outboxBind(const QStringList &ids, const std::optional<QString> &taskId,
                  const std::optional<QString> &commentId);
  std::vector<AttachmentOutboxRow> outboxByTask(const QString &taskId) const;
  std::vector<AttachmentOutboxRow> outboxByComment(const QString &commentId) const;
  std::optional<AttachmentOutboxRow> outboxById(const QString &id) const;
  std::vector<AttachmentOutboxRow> outboxAll() const;
  void outboxMarkUploaded(const QString &id);
  void outboxDelete(const QString &id);

  // The time source of everything the replica reads "now" from.
  const Clock &timeSource() const { return m_timeSource; }

  // Connects `listener` to the change stream, always queued: once per write that changed rows
  // (a local operation, a pulled page, a rewrite of task numbers) it receives, in a later turn of
  // the event loop, what that write changed and the projects it changed; only writes emitted
  // while it is connected, in the order they were made. The connection ends with `context`.
  QMetaObject::Connection subscribeBatches(QObject *context,
                                           std::function<void(const ReplicaChanges &)> listener);

signals:
  // Emitted once after the commit of each write that changed a row, with all that it changed.
  void changesApplied(const ostrel::ReplicaChanges &changes);
  // Emitted for each local operation that changed its row; carries nothing, so a
  // listener that only needs to know of local edits (the sync) costs no copy of pulled pages.
  void localOpApplied();
  // The end of the change stream: emitted by close.
  void closed();

private:
  enum class Origin { local, remote };

  Replica(std::unique_ptr<SqliteDb> db, const QString &path, const QString &deviceId, const Clock &clock);

  void observeLoggedStamps();
  void forEachRow(std::string_view sql, const std::vector<SqlValue> &params,
                  const std::function<bool(const Json &)> &onRow) const;
  // Task id to its own files, for the tasks of a JSON array of ids.
  QHash<QString, AttachedFiles> taskFiles(const QString &taskIdsJson) const;
  // Announces what one write changed, after its commit, with the projects it changed.
  void announce(std::span<const Op> ops);

  bool appendInTx(const Op &op, Origin origin);
  bool applyRow(const Op &op, Origin origin);
  template <typename Row> bool applyAs(const Op &op, Origin origin);
  // What a task or comment write needs of the row it replaces.
  struct StoredRow;
  template <typename Row> bool upsertVersioned(const Op &op, const Row &row);
  template <typename Row> std::optional<StoredRow> storedRowOf(const Row &row) const;
  template <typename Row> void writeRow(const Row &row, const std::optional<StoredRow> &stored);
  // Adds the projects whose contents the row's write changed to those of the write in progress.
  template <typename Row> void noteChangedProject(const Row &row, const std::optional<StoredRow> &stored);
  // At the start of every write transaction.
  void beginNamingProjects();
  std::optional<QString> projectOfTask(const QString &taskId) const;
  void markDerivedInStep();
  template <typename Row> std::optional<HlcVersion> storedVersionOf(const Row &row) const;
  // Calls `visit` with the std::type_identity of the op type's row type.
  template <typename Visit> decltype(auto) forRowTypeOf(const Op &op, Visit &&visit) const;

  std::unique_ptr<SqliteDb> m_db;
  // Local tables derived from the rows, kept by every write; they go before the connection.
  std::unique_ptr<SearchIndex> m_searchIndex;
  std::unique_ptr<ProjectActivity> m_activity;
  std::unique_ptr<UnreadCounters> m_unread;
  // Goes before the connection too.
  std::unique_ptr<WalCheckpointer> m_checkpointer;
  // The projects the write in progress changed; told only while someone follows the changes.
  std::optional<ChangedProjects> m_changedProjects;
  QString m_path;
  QString m_deviceId;
  const Clock &m_timeSource;
  HlcClock m_clock;
};

} // namespace ostrel
