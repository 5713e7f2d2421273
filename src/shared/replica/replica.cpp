#include "shared/replica/replica.h"

#include "shared/model/rows.h"
#include "shared/replica/db_tx.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/progress_comment_sql.h"
#include "shared/replica/project_activity.h"
#include "shared/replica/search_index.h"
#include "shared/replica/task_status_counts.h"
#include "shared/replica/unread_counters.h"
#include "shared/replica/wal_checkpointer.h"
#include "shared/utils/json_dump.h"

#include <QDebug>
#include <QLatin1StringView>
#include <QMetaMethod>

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

namespace ostrel {

namespace {

// Executed in this order at every open, each as its own statement. Reads map the file's first
// gigabyte instead of copying each page into the page cache: a board's seeks in a big workspace land
// on pages far apart, and the cache's lookups and copies of them grew with the file. Writes go
// through the file as before. With reads mapped, the page cache holds what writes and the log's
// newest pages need: 8 MB. A larger one filled up with every page the sync wrote and kept it.
constexpr std::array<std::string_view, 5> pragmaStatements = {
    "PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000",    "PRAGMA foreign_keys=ON",
    "PRAGMA cache_size=-8192", "PRAGMA mmap_size=1073741824",
};

// The meta table comes first: the stored schema version is read from it
// before any other statement runs.
constexpr std::array<std::string_view, 17> schemaStatements = {
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS member (id TEXT PRIMARY KEY,kind TEXT NOT NULL,name TEXT NOT NULL,email "
    "TEXT,owner "
    "TEXT,is_owner INTEGER NOT NULL DEFAULT 0,deleted INTEGER NOT NULL DEFAULT 0,host TEXT,rules TEXT,hlc_ms "
    "INTEGER "
    "NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS project (id TEXT PRIMARY KEY,key TEXT NOT NULL,name TEXT NOT NULL,created_at "
    "INTEGER "
    "NOT NULL,deleted INTEGER NOT NULL DEFAULT 0,hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
    "device_id TEXT "
    "NOT NULL)",
    "CREATE TABLE IF NOT EXISTS project_member (project_id TEXT NOT NULL, member_id TEXT NOT NULL, role TEXT "
    "NOT "
    "NULL,deleted INTEGER NOT NULL DEFAULT 0,hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
    "device_id TEXT NOT "
    "NULL,PRIMARY KEY (project_id, member_id))",
    "CREATE TABLE IF NOT EXISTS task (id TEXT PRIMARY KEY,project_id TEXT NOT NULL, project_order "
    "INTEGER,status TEXT "
    "NOT NULL,author_id TEXT NOT NULL, performer_id TEXT,deadline INTEGER,title TEXT NOT NULL, description "
    "TEXT NOT "
    "NULL,attachments TEXT NOT NULL DEFAULT '[]',created_at INTEGER NOT NULL,deleted INTEGER NOT NULL "
    "DEFAULT "
    "0,hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_task_project ON task(project_id, deleted)",
    "CREATE TABLE IF NOT EXISTS comment (id TEXT PRIMARY KEY,task_id TEXT NOT NULL, author_id TEXT NOT "
    "NULL,message "
    "TEXT NOT NULL,created_at INTEGER NOT NULL, edited_at INTEGER,deleted INTEGER NOT NULL DEFAULT 0,hlc_ms "
    "INTEGER NOT "
    "NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL,created_hlc_ms INTEGER NOT NULL, "
    "created_hlc_counter "
    "INTEGER NOT NULL, created_device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS task_like (task_id TEXT NOT NULL, member_id TEXT NOT NULL, liked INTEGER NOT "
    "NULL,hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL,PRIMARY KEY "
    "(task_id, "
    "member_id))",
    "CREATE TABLE IF NOT EXISTS attachment (id TEXT PRIMARY KEY,task_id TEXT NOT NULL, comment_id TEXT,name "
    "TEXT NOT "
    "NULL, mime TEXT, size INTEGER NOT NULL, sha256 TEXT,deleted INTEGER NOT NULL DEFAULT 0,hlc_ms INTEGER "
    "NOT NULL, "
    "hlc_counter INTEGER NOT NULL, device_id TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_attachment_task ON attachment(task_id, deleted)",
    "CREATE TABLE IF NOT EXISTS attachment_outbox (id TEXT PRIMARY KEY,task_id TEXT, comment_id TEXT,name "
    "TEXT NOT "
    "NULL, mime TEXT, size INTEGER NOT NULL, sha256 TEXT,created_at INTEGER NOT NULL,uploaded INTEGER NOT "
    "NULL DEFAULT "
    "0)",
    "CREATE TABLE IF NOT EXISTS device (id TEXT PRIMARY KEY, platform TEXT NOT NULL, name TEXT, caffeine "
    "INTEGER NOT "
    "NULL DEFAULT 0, battery INTEGER, hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT "
    "NOT NULL)",
    "CREATE TABLE IF NOT EXISTS task_read (task_id TEXT PRIMARY KEY,hlc_ms INTEGER NOT NULL, hlc_counter "
    "INTEGER NOT "
    "NULL, device_id TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS device_cmd (id TEXT PRIMARY KEY, target_device_id TEXT NOT NULL, kind TEXT "
    "NOT NULL, "
    "payload TEXT NOT NULL DEFAULT '', hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, device_id TEXT "
    "NOT NULL)",
    "CREATE TABLE IF NOT EXISTS op_log (seq INTEGER PRIMARY KEY AUTOINCREMENT,op_id TEXT NOT NULL "
    "UNIQUE,device_id "
    "TEXT NOT NULL, actor_id TEXT NOT NULL,hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL,op_type "
    "TEXT NOT NULL, "
    "entity_id TEXT NOT NULL, payload TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_op_log_order ON op_log(hlc_ms, hlc_counter, device_id)",
    "CREATE INDEX IF NOT EXISTS idx_op_log_entity ON op_log(entity_id, op_type)",
};

// Indexes of the reads alone, created at every open, on older files too: a comment's attachments,
// and the tasks and comments newest version first, so that the search passes stop after their last
// hit instead of sorting every row first. The comment's attachments are indexed without the task's
// own files: where nearly every file belongs to a task, an index over all rows has statistics that
// make the planner scan the whole table for each comment instead. A task's comments are also indexed
// with every column that the comment count and the unread rule read, so that a board counts from
// the index alone instead of reading each comment's row. Projects are indexed by key, so that a
// board finds its project without reading every project. Tasks are indexed by performer, so that a
// bot's inbox reads its own tasks alone, and roles by member, so that it finds its own projects
// without reading every role. A bot's progress comments are indexed alone, so that its drafts are
// found without reading every task. The op log is indexed by device, so that the push reads this
// device's ops after its cursor instead of every op pulled since, and by type, so that the vacuum
// of read marks and device rows reads those ops alone instead of the whole log. A task's comments
// are indexed by task in that one index alone: a second one (by task and version) wrote one more
// page per comment where comments arrive on tasks spread over a large file, and its reads seek as
// well through the first.
constexpr std::array<std::string_view, 13> readIndexStatements = {
    "DROP INDEX IF EXISTS idx_attachment_comment",
    "DROP INDEX IF EXISTS idx_comment_task",
    "CREATE INDEX IF NOT EXISTS idx_attachment_of_comment ON attachment(comment_id, deleted)"
    " WHERE comment_id IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_task_recency ON task(hlc_ms DESC, hlc_counter DESC, device_id)",
    "CREATE INDEX IF NOT EXISTS idx_comment_recency ON comment(hlc_ms DESC, hlc_counter DESC, device_id)",
    "CREATE INDEX IF NOT EXISTS idx_task_number ON task(project_id, project_order)",
    "CREATE INDEX IF NOT EXISTS idx_comment_unread ON comment(task_id, deleted, author_id, created_hlc_ms,"
    " created_hlc_counter, created_device_id)",
    "CREATE INDEX IF NOT EXISTS idx_project_key ON project(key)",
    "CREATE INDEX IF NOT EXISTS idx_task_performer ON task(performer_id)",
    "CREATE INDEX IF NOT EXISTS idx_project_member_member ON project_member(member_id, deleted)",
    "CREATE INDEX IF NOT EXISTS idx_comment_progress ON comment(author_id, deleted) "
    "WHERE " OSTREL_PROGRESS_COMMENT,
    "CREATE INDEX IF NOT EXISTS idx_op_log_device ON op_log(device_id)",
    "CREATE INDEX IF NOT EXISTS idx_op_log_type ON op_log(op_type, hlc_ms)",
};

// A rebuild drops the tables in this order (their indexes go with them).
constexpr std::array<std::string_view, 13> dropStatements = {
    "DROP TABLE IF EXISTS meta",
    "DROP TABLE IF EXISTS member",
    "DROP TABLE IF EXISTS project",
    "DROP TABLE IF EXISTS project_member",
    "DROP TABLE IF EXISTS task",
    "DROP TABLE IF EXISTS comment",
    "DROP TABLE IF EXISTS task_like",
    "DROP TABLE IF EXISTS attachment",
    "DROP TABLE IF EXISTS attachment_outbox",
    "DROP TABLE IF EXISTS device",
    "DROP TABLE IF EXISTS device_cmd",
    "DROP TABLE IF EXISTS task_read",
    "DROP TABLE IF EXISTS op_log",
};

constexpr std::string_view selectMetaSql = "SELECT value FROM meta WHERE key = ?";
constexpr std::string_view upsertMetaSql =
    "INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr std::string_view insertOpSql =
    "INSERT OR IGNORE INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, entity_id, "
    "payload) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view greatestLoggedStampSql =
    "SELECT hlc_ms, hlc_counter FROM op_log ORDER BY hlc_ms DESC, hlc_counter DESC LIMIT 1";

std::optional<QString> readMeta(SqliteDb &db, const QString &key) {
  SqliteStatement select = db.prepare(selectMetaSql);
  select.bind(1, key);
  if (!select.step())
    return std::nullopt;
  return select.columnText(0);
}

void writeMeta(SqliteDb &db, const QString &key, const QString &value) {
  SqliteStatement upsert = db.prepare(upsertMetaSql);
  upsert.bind(1, key).bind(2, value);
  upsert.run();
}

void runAll(SqliteDb &db, std::span<const std::string_view> statements) {
  for (const std::string_view sql : statements)
    db.exec(sql);
}

// A decimal integer, as stored under "schema_version" by any version of the program.
qint64 parseSchemaVersion(const QString &stored) {
  bool ok = false;
  const qint64 version = stored.toLongLong(&ok, 10);
  if (!ok)
    throw StateError(QStringLiteral("The replica's schema version is not a number: \"%1\"").arg(stored));
  return version;
}

// Brings the file to the current schema. The stored version is read before
// the other schema statements run, so that an older file whose tables lack a
// column that a current index names is rebuilt instead of failing.
void prepareFile(SqliteDb &db) {
  runAll(db, pragmaStatements);
  db.exec(schemaStatements.front());
  const std::optional<QString> stored = readMeta(db, MetaKey::schemaVersion);
  const QString current = QString::number(Replica::schemaVersion);
  if (!stored) {
    DbTx::inTx(db, [&] {
      runAll(db, schemaStatements);
      runAll(db, readIndexStatements);
    });
    writeMeta(db, MetaKey::schemaVersion, current);
    return;
  }
  const qint64 version = parseSchemaVersion(*stored);
  if (version > Replica::schemaVersion)
    throw StateError(QStringLiteral("Реплику создала более новая версия острелы (схема %1)").arg(*stored));
  if (version == Replica::schemaVersion) {
    DbTx::inTx(db, [&] {
      runAll(db, schemaStatements);
      runAll(db, readIndexStatements);
    });
    return;
  }
  DbTx::inTx(db, [&] {
    runAll(db, dropStatements);
    runAll(db, schemaStatements);
    runAll(db, readIndexStatements);
  });
  writeMeta(db, MetaKey::schemaVersion, current);
}

// Binds values to consecutive parameters, starting at the first.
class Binder {
public:
  explicit Binder(SqliteStatement &statement) : m_statement(statement) {}
  template <typename T> Binder &operator()(const T &value) {
    m_statement.bind(m_next++, value);
    return *this;
  }
  Binder &version(const VersionedRow &row) { return (*this)(row.hlcMs)(row.hlcCounter)(row.deviceId); }

private:
  SqliteStatement &m_statement;
  int m_next = 1;
};

// Per row type: the constant statements that read a stored version by the
// table's primary key and write the whole row, and how their values bind.
template <typename Row> struct RowTable;

template <> struct RowTable<ProjectRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM project WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO project (id, key, name, created_at, deleted, "
      "hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const ProjectRow &r) { b(r.id); }
  static void bindRow(Binder &b, const ProjectRow &r) {
    b(r.id)(r.key)(r.name)(r.createdAt)(r.deleted).version(r);
  }
};

template <> struct RowTable<MemberRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM member WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO member (id, kind, name, email, owner, host, rules, is_owner, deleted, hlc_ms, "
      "hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const MemberRow &r) { b(r.id); }
  static void bindRow(Binder &b, const MemberRow &r) {
    b(r.id)(r.kind)(r.name)(r.email)(r.owner)(r.host)(r.rules)(r.isOwner)(r.deleted).version(r);
  }
};

template <> struct RowTable<ProjectMemberRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM project_member WHERE project_id = ? AND member_id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO project_member (project_id, member_id, role, "
      "deleted, hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const ProjectMemberRow &r) { b(r.projectId)(r.memberId); }
  static void bindRow(Binder &b, const ProjectMemberRow &r) {
    b(r.projectId)(r.memberId)(r.role)(r.deleted).version(r);
  }
};

template <> struct RowTable<TaskRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM task WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO task (id, project_id, project_order, status, author_id, performer_id, "
      "deadline, title, description, attachments, created_at, deleted, hlc_ms, hlc_counter, device_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // The version, the place the project figures count the task in, and the indexed text.
  static constexpr std::string_view selectStored =
      "SELECT hlc_ms, hlc_counter, device_id, project_id, deleted, title, description FROM task WHERE id = ?";
  static std::vector<QString> storedText(const SqliteStatement &s) {
    return {s.columnText(5), s.columnText(6)};
  }
  static bool sameText(const std::vector<QString> &t, const TaskRow &r) {
    return t[0] == r.title && t[1] == r.description;
  }
  static void bindKey(Binder &b, const TaskRow &r) { b(r.id); }
  static void bindRow(Binder &b, const TaskRow &r) {
    b(r.id)(r.projectId)(r.projectOrder)(r.status)(r.authorId)(r.performerId)(r.deadline)(r.title)(
        r.description)(r.attachments)(r.createdAt)(r.deleted)
        .version(r);
  }
};

template <> struct RowTable<CommentRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM comment WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO comment (id, task_id, author_id, message, created_at, edited_at, deleted, "
      "hlc_ms, hlc_counter, device_id, created_hlc_ms, created_hlc_counter, created_device_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  static constexpr std::string_view selectStored =
      "SELECT hlc_ms, hlc_counter, device_id, task_id, deleted, message FROM comment WHERE id = ?";
  static std::vector<QString> storedText(const SqliteStatement &s) { return {s.columnText(5)}; }
  static bool sameText(const std::vector<QString> &t, const CommentRow &r) { return t[0] == r.message; }
  static void bindKey(Binder &b, const CommentRow &r) { b(r.id); }
  static void bindRow(Binder &b, const CommentRow &r) {
    b(r.id)(r.taskId)(r.authorId)(r.message)(r.createdAt)(r.editedAt)(r.deleted).version(r)(
        r.effectiveCreatedHlcMs())(r.effectiveCreatedHlcCounter())(r.effectiveCreatedDeviceId());
  }
};

template <> struct RowTable<DeviceRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM device WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO device (id, platform, name, caffeine, battery, "
      "hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const DeviceRow &r) { b(r.id); }
  static void bindRow(Binder &b, const DeviceRow &r) {
    b(r.id)(r.platform)(r.name)(r.caffeine)(r.battery).version(r);
  }
};

template <> struct RowTable<DeviceCmdRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM device_cmd WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO device_cmd (id, target_device_id, kind, payload, "
      "hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const DeviceCmdRow &r) { b(r.id); }
  static void bindRow(Binder &b, const DeviceCmdRow &r) {
    b(r.id)(r.targetDeviceId)(r.kind)(r.payload).version(r);
  }
};

template <> struct RowTable<TaskLikeRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM task_like WHERE task_id = ? AND member_id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO task_like (task_id, member_id, liked, hlc_ms, "
      "hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const TaskLikeRow &r) { b(r.taskId)(r.memberId); }
  static void bindRow(Binder &b, const TaskLikeRow &r) { b(r.taskId)(r.memberId)(r.liked).version(r); }
};

template <> struct RowTable<AttachmentRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM attachment WHERE id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO attachment (id, task_id, comment_id, name, mime, size, sha256, deleted, "
      "hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  static void bindKey(Binder &b, const AttachmentRow &r) { b(r.id); }
  static void bindRow(Binder &b, const AttachmentRow &r) {
    b(r.id)(r.taskId)(r.commentId)(r.name)(r.mime)(r.size)(r.sha256)(r.deleted).version(r);
  }
};

template <> struct RowTable<TaskReadRow> {
  static constexpr std::string_view selectVersion =
      "SELECT hlc_ms, hlc_counter, device_id FROM task_read WHERE task_id = ?";
  static constexpr std::string_view write =
      "INSERT OR REPLACE INTO task_read (task_id, hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, ?)";
  static void bindKey(Binder &b, const TaskReadRow &r) { b(r.taskId); }
  static void bindRow(Binder &b, const TaskReadRow &r) { b(r.taskId).version(r); }
};

// Appends `text` as Json::dump writes a string.
void appendJsonString(std::string &out, const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  dumpJsonText(out, std::string_view(utf8.constData(), size_t(utf8.size())));
}

// The text of op.toLogJson().dump(), written key by key around the payload's own dump, so that
// neither the row nor the op's head is copied into a new object for every logged op.
std::string logJsonText(const Op &op) {
  std::string text;
  // The head and the payload's keys; text values add to it as they come.
  text.reserve(1024);
  text += R"({"op_id":)";
  appendJsonString(text, op.opId);
  text += R"(,"op_type":)";
  appendJsonString(text, op.opType);
  text += R"(,"entity_id":)";
  appendJsonString(text, op.entityId);
  text += R"(,"device_id":)";
  appendJsonString(text, op.deviceId);
  text += R"(,"actor_id":)";
  appendJsonString(text, op.actorId);
  text += R"(,"hlc_ms":)" + std::to_string(op.hlcMs);
  text += R"(,"hlc_counter":)" + std::to_string(op.hlcCounter);
  text += R"(,"payload":)";
  dumpJsonTo(text, op.payload);
  if (op.baseHlcMs)
    text += R"(,"base_hlc_ms":)" + std::to_string(*op.baseHlcMs);
  if (op.baseHlcCounter)
    text += R"(,"base_hlc_counter":)" + std::to_string(*op.baseHlcCounter);
  if (op.baseDeviceId) {
    text += R"(,"base_device_id":)";
    appendJsonString(text, *op.baseDeviceId);
  }
  text += '}';
  return text;
}

constexpr std::string_view taskProjectSql = "SELECT project_id FROM task WHERE id = ?1";

// Tasks and comments also feed the search index and the project figures.
template <typename Row>
constexpr bool feedsDerivedTables = std::is_same_v<Row, TaskRow> || std::is_same_v<Row, CommentRow>;

// A payload row that carries the operation's own entity id and version.
bool rowMatchesOp(const VersionedRow &row, const Op &op) {
  return row.rowId() == op.entityId && row.version() == op.version();
}

} // namespace

struct Replica::StoredRow {
  HlcVersion version;
  ProjectActivity::Place place;
  // The indexed columns as stored, which name the row's search index entry.
  std::vector<QString> text;
  bool sameText = false;
};

std::unique_ptr<Replica> Replica::open(const QString &path, const QString &deviceId, const Clock &clock) {
  return opened(openSqliteFile(path), path, deviceId, clock);
}

std::unique_ptr<Replica> Replica::opened(std::unique_ptr<SqliteDb> db, const QString &path,
                                         const QString &deviceId, const Clock &clock) {
  // Any failure below unwinds `db`, which closes the connection.
  prepareFile(*db);
  std::unique_ptr<Replica> replica(new Replica(std::move(db), path, deviceId, clock));
  replica->observeLoggedStamps();
  TaskStatusCounts(*replica->m_db).prepare();
  replica->m_checkpointer = WalCheckpointer::install(*replica->m_db);
  // A rebuild or a new index at the open read whole tables.
  replica->releaseMemory();
  return replica;
}

Replica::Replica(std::unique_ptr<SqliteDb> db, const QString &path, const QString &deviceId,
                 const Clock &clock)
    : m_db(std::move(db)), m_searchIndex(std::make_unique<SearchIndex>(*m_db)),
      m_activity(std::make_unique<ProjectActivity>(*m_db)), m_unread(std::make_unique<UnreadCounters>(*m_db)),
      m_path(path), m_deviceId(deviceId), m_timeSource(clock), m_clock(clock) {
  qRegisterMetaType<ReplicaChanges>();
}

Replica::~Replica() {
  close();
}

void Replica::close() {
  if (!m_db)
    return;
  emit closed();
  m_checkpointer.reset();
  m_unread.reset();
  m_activity.reset();
  m_searchIndex.reset();
  m_db.reset();
}

void Replica::releaseMemory() {
  db().releaseMemory();
}

SqliteDb &Replica::db() const {
  if (!m_db)
    throw StateError(QStringLiteral("The replica %1 is closed").arg(m_path));
  return *m_db;
}

// A new clock starts from the wall clock, which may stand behind the stamps
// already logged (it was set back between two runs). Without this, the next
// local edit of such a row would lose against its own stored version.
void Replica::observeLoggedStamps() {
  SqliteStatement select = db().prepare(greatestLoggedStampSql);
  if (select.step())
    m_clock.observe({select.columnInt64(0), select.columnInt64(1)});
}

std::optional<QString> Replica::getMeta(const QString &key) const {
  return readMeta(db(), key);
}

void Replica::setMeta(const QString &key, const QString &value) {
  writeMeta(db(), key, value);
}

void Replica::forEachRow(std::string_view sql, const std::vector<SqlValue> &params,
                         const std::function<bool(const Json &)> &onRow) const {
  SqliteStatement select = db().prepare(sql);
  for (size_t i = 0; i < params.size(); ++i)
    select.bind(int(i + 1), params[i]);
  while (select.step()) {
    if (!onRow(select.rowJson()))
      return;
  }
}

QMetaObject::Connection Replica::subscribeBatches(QObject *context,
                                                  std::function<void(const ReplicaChanges &)> listener) {
  return connect(this, &Replica::changesApplied, context, std::move(listener), Qt::QueuedConnection);
}

void Replica::announce(std::span<const Op> ops) {
  if (ops.empty())
    return;
  // A page without listeners is common (the background pull): skip the copies.
  static const QMetaMethod batchSignal = QMetaMethod::fromSignal(&Replica::changesApplied);
  if (isSignalConnected(batchSignal))
    emit changesApplied(
        ReplicaChanges(std::vector<Op>(ops.begin(), ops.end()),
                       std::exchange(m_changedProjects, {}).value_or(ChangedProjects::every())));
}

bool Replica::appendOp(const Op &op, const std::vector<std::pair<QString, QString>> &meta) {
  m_clock.observe(op.stamp());
  const bool written = DbTx::inTx(db(), [&] {
    m_unread->beginWrite();
    m_searchIndex->beginWrite();
    beginNamingProjects();
    const bool won = appendInTx(op, Origin::local);
    if (won) {
      for (const auto &[key, value] : meta)
        writeMeta(db(), key, value);
    }
    markDerivedInStep();
    return won;
  });
  if (written) {
    announce(std::span<const Op>(&op, 1));
    emit localOpApplied();
  }
  return written;
}

std::vector<Op> Replica::applyRemote(std::vector<Op> ops,
                                     const std::vector<std::pair<QString, QString>> &meta) {
  if (ops.empty()) {
    if (!meta.empty()) {
      DbTx::inTx(db(), [&] {
        for (const auto &[key, value] : meta)
          writeMeta(db(), key, value);
      });
    }
    return {};
  }
  for (const Op &op : ops)
    m_clock.observe(op.stamp());
  // Places, not copies: a page's payloads are most of its bytes.
  const std::vector<size_t> written = DbTx::inTx(db(), [&] {
    m_unread->beginWrite();
    m_searchIndex->beginWrite();
    beginNamingProjects();
    std::vector<size_t> places;
    places.reserve(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
      if (appendInTx(ops[i], Origin::remote))
        places.push_back(i);
    }
    for (const auto &[key, value] : meta)
      writeMeta(db(), key, value);
    markDerivedInStep();
    return places;
  });
  // The applied ops go back in the vector they came in, so that its buffer is freed where the
  // caller frees the result (the sync engine: on its worker), not here.
  size_t kept = 0;
  for (const size_t place : written) {
    if (place != kept)
      ops[kept] = std::move(ops[place]);
    ++kept;
  }
  ops.erase(ops.begin() + std::ptrdiff_t(kept), ops.end());
  announce(ops);
  return ops;
}

bool Replica::appendInTx(const Op &op, Origin origin) {
  SqliteStatement insert = m_db->prepare(insertOpSql);
  Binder values(insert);
  values(op.opId)(op.deviceId)(op.actorId)(op.hlcMs)(op.hlcCounter)(op.opType)(op.entityId);
  insert.bindText(8, logJsonText(op));
  insert.run();
  if (insert.changes() == 0)
    return false;
  return applyRow(op, origin);
}

// The op type picks one row type and with it constant SQL; nothing of the op is ever placed into
// SQL text.
template <typename Visit> decltype(auto) Replica::forRowTypeOf(const Op &op, Visit &&visit) const {
  if (op.opType == QLatin1StringView(OpType::upsertProject))
    return visit(std::type_identity<ProjectRow>{});
  if (op.opType == QLatin1StringView(OpType::setMember))
    return visit(std::type_identity<MemberRow>{});
  if (op.opType == QLatin1StringView(OpType::setProjectMember))
    return visit(std::type_identity<ProjectMemberRow>{});
  if (op.opType == QLatin1StringView(OpType::upsertTask))
    return visit(std::type_identity<TaskRow>{});
  if (op.opType == QLatin1StringView(OpType::upsertComment) ||
      op.opType == QLatin1StringView(OpType::deleteComment))
    return visit(std::type_identity<CommentRow>{});
  if (op.opType == QLatin1StringView(OpType::setDevice))
    return visit(std::type_identity<DeviceRow>{});
  if (op.opType == QLatin1StringView(OpType::deviceCmd))
    return visit(std::type_identity<DeviceCmdRow>{});
  if (op.opType == QLatin1StringView(OpType::setLike))
    return visit(std::type_identity<TaskLikeRow>{});
  if (op.opType == QLatin1StringView(OpType::upsertAttachment) ||
      op.opType == QLatin1StringView(OpType::deleteAttachment))
    return visit(std::type_identity<AttachmentRow>{});
  if (op.opType == QLatin1StringView(OpType::markTaskRead))
    return visit(std::type_identity<TaskReadRow>{});
  throw StateError(QStringLiteral("Неизвестный тип операции: ") + op.opType);
}

bool Replica::applyRow(const Op &op, Origin origin) {
  return forRowTypeOf(op, [&]<typename Row>(std::type_identity<Row>) { return applyAs<Row>(op, origin); });
}

std::optional<HlcVersion> Replica::storedVersion(const Op &op) const {
  return forRowTypeOf(
      op, [&]<typename Row>(std::type_identity<Row>) { return storedVersionOf(Row::fromJson(op.payload)); });
}

template <typename Row> std::optional<HlcVersion> Replica::storedVersionOf(const Row &row) const {
  // The key columns come from the row; the lookup uses the primary key.
  SqliteStatement select = db().prepare(RowTable<Row>::selectVersion);
  Binder key(select);
  RowTable<Row>::bindKey(key, row);
  if (!select.step())
    return std::nullopt;
  return HlcVersion{select.columnInt64(0), select.columnInt64(1), select.columnText(2)};
}

template <typename Row> bool Replica::applyAs(const Op &op, Origin origin) {
  const Row row = Row::fromJson(op.payload);
  if (!rowMatchesOp(row, op)) {
    // A local operation is built from its row, so a mismatch is a caller's
    // fault that must not reach the log and other devices. A pulled one is
    // already logged, so the page can go on; its row is not trusted.
    if (origin == Origin::local)
      throw StateError(QStringLiteral("Operation %1 does not match its payload row").arg(op.toString()));
    qWarning().noquote() << QStringLiteral(
                                "replica: %1 not applied: its payload row has another entity id or version")
                                .arg(op.toString());
    return false;
  }
  return upsertVersioned(op, row);
}

template <typename Row> bool Replica::upsertVersioned(const Op &op, const Row &row) {
  // The row matches the op's entity id, so its stored version is the one to beat.
  if constexpr (feedsDerivedTables<Row>) {
    const std::optional<StoredRow> stored = storedRowOf(row);
    if (stored && compareHlcVersion(op.version(), stored->version) <= 0)
      return false;
    writeRow(row, stored);
  } else {
    if (const std::optional<HlcVersion> stored = storedVersionOf(row);
        stored && compareHlcVersion(op.version(), *stored) <= 0)
      return false;
    writeRow(row, std::nullopt);
  }
  return true;
}

template <typename Row> std::optional<Replica::StoredRow> Replica::storedRowOf(const Row &row) const {
  // One lookup by the primary key gives all that the write and its derived tables need.
  SqliteStatement select = m_db->prepare(RowTable<Row>::selectStored);
  Binder key(select);
  RowTable<Row>::bindKey(key, row);
  if (!select.step())
    return std::nullopt;
  std::vector<QString> text = RowTable<Row>::storedText(select);
  const bool sameText = RowTable<Row>::sameText(text, row);
  return StoredRow{HlcVersion{select.columnInt64(0), select.columnInt64(1), select.columnText(2)},
                   ProjectActivity::Place{select.columnText(3), select.columnInt64(4) != 0}, std::move(text),
                   sameText};
}

template <typename Row> void Replica::writeRow(const Row &row, const std::optional<StoredRow> &stored) {
  [[maybe_unused]] ProjectActivity::Before before;
  [[maybe_unused]] std::optional<ProjectActivity::Place> place;
  if constexpr (feedsDerivedTables<Row>) {
    if (stored)
      place = stored->place;
  }
  if constexpr (std::is_same_v<Row, TaskRow>)
    before = m_activity->beforeTask(place);
  else if constexpr (std::is_same_v<Row, CommentRow>)
    before = m_activity->beforeComment(place);
  SqliteStatement write = m_db->prepare(RowTable<Row>::write);
  Binder values(write);
  RowTable<Row>::bindRow(values, row);
  write.run();
  // A row whose text stays as it was (a status or a flag changed) keeps its index entry.
  [[maybe_unused]] const bool reindex = !stored || !stored->sameText;
  [[maybe_unused]] const std::span<const QString> indexedText =
      stored ? std::span<const QString>(stored->text) : std::span<const QString>();
  if constexpr (std::is_same_v<Row, TaskRow>) {
    m_activity->taskWritten(before, row);
    if (reindex)
      m_searchIndex->indexTask(row, indexedText);
    m_unread->taskWritten(row.id);
  } else if constexpr (std::is_same_v<Row, CommentRow>) {
    m_activity->commentWritten(before, row);
    if (reindex)
      m_searchIndex->indexComment(row, indexedText);
    m_unread->commentWritten(row.taskId, place ? std::optional<QString>(place->parent) : std::nullopt);
  } else if constexpr (std::is_same_v<Row, TaskReadRow>) {
    m_unread->markerWritten(row.taskId);
  } else if constexpr (std::is_same_v<Row, ProjectMemberRow>) {
    m_unread->roleWritten(row);
  }
  noteChangedProject(row, stored);
}

template <typename Row>
void Replica::noteChangedProject(const Row &row, const std::optional<StoredRow> &stored) {
  if (!m_changedProjects)
    return;
  ChangedProjects &changed = *m_changedProjects;
  // A row of another task (a moved comment, a task moved to another project) changed the one it
  // left as well.
  const auto addTaskProject = [&](const QString &taskId) {
    if (const std::optional<QString> project = projectOfTask(taskId))
      changed.add(*project);
  };
  if constexpr (std::is_same_v<Row, TaskRow>) {
    changed.add(row.projectId);
    if (stored)
      changed.add(stored->place.parent);
  } else if constexpr (std::is_same_v<Row, CommentRow>) {
    addTaskProject(row.taskId);
    if (stored && stored->place.parent != row.taskId)
      addTaskProject(stored->place.parent);
  } else if constexpr (std::is_same_v<Row, TaskLikeRow> || std::is_same_v<Row, AttachmentRow>) {
    addTaskProject(row.taskId);
  } else if constexpr (std::is_same_v<Row, TaskReadRow>) {
    // The marker without a task is the account's unread epoch.
    if (row.taskId.isEmpty())
      changed.addEvery();
    else
      addTaskProject(taskReadTaskId(row.taskId));
  } else if constexpr (std::is_same_v<Row, ProjectRow> || std::is_same_v<Row, MemberRow> ||
                       std::is_same_v<Row, ProjectMemberRow>) {
    changed.addEvery();
  }
  // A device or its command belongs to no project.
}

void Replica::beginNamingProjects() {
  // A write without followers (the background pull) looks nothing up for them.
  static const QMetaMethod batchSignal = QMetaMethod::fromSignal(&Replica::changesApplied);
  if (isSignalConnected(batchSignal))
    m_changedProjects.emplace();
  else
    m_changedProjects.reset();
}

std::optional<QString> Replica::projectOfTask(const QString &taskId) const {
  SqliteStatement select = m_db->prepare(taskProjectSql);
  select.bind(1, taskId);
  if (!select.step())
    return std::nullopt;
  return select.columnText(0);
}

// The op log moved on, and the derived tables with it.
void Replica::markDerivedInStep() {
  m_searchIndex->markInStep();
  m_activity->markInStep();
  m_unread->markInStep();
}

} // namespace ostrel
