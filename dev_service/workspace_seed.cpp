/*
 * Fills an account by replaying a generated database as ops. The generator writes a scratch file,
 * the table list drives one loop over its rows, and each row is normalised, given ids of the
 * account's own, wrapped as a versioned row and turned into a log op. Ops gather in a batch that
 * goes to the store whenever it is full and once more at the end. The scratch database is closed
 * before its files are removed.
 */
#include "dev_service/workspace_seed.h"

#include "dev_service/dev_store.h"
#include "generated_workspace.h"
#include "shared/model/rows.h"
#include "shared/replica/ops.h"
#include "shared/replica/sqlite.h"
#include "shared/replica/ulid.h"

#include <QDir>
#include <QFile>

#include <string_view>

namespace ostrel::dev {
namespace {

// Each table of the generated replica with the op type that carries its rows, in the order in
// which a device would have pushed them.
struct Table {
  std::string_view select;
  const char *opType;
  Json (*normalised)(const Json &row);
};

// Passes the raw columns through the row type, so the payload has the form that type writes and
// not the form in which SQLite returned it.
template <typename Row> Json rowOf(const Json &columns) {
  return Row::fromJson(columns).toJson();
}

// The three parts of an entry must agree: the select's columns are read by the row type, and the
// op type must be the one whose payload that row is.
const Table kTables[] = {
    {"SELECT * FROM member ORDER BY id", OpType::setMember, &rowOf<MemberRow>},
    {"SELECT * FROM project ORDER BY id", OpType::upsertProject, &rowOf<ProjectRow>},
    {"SELECT * FROM project_member ORDER BY project_id, member_id", OpType::setProjectMember,
     &rowOf<ProjectMemberRow>},
    {"SELECT * FROM task ORDER BY rowid", OpType::upsertTask, &rowOf<TaskRow>},
    {"SELECT * FROM comment ORDER BY rowid", OpType::upsertComment, &rowOf<CommentRow>},
    {"SELECT * FROM task_like ORDER BY rowid", OpType::setLike, &rowOf<TaskLikeRow>},
    {"SELECT * FROM attachment ORDER BY rowid", OpType::upsertAttachment, &rowOf<AttachmentRow>},
};

// Ops are stored in pushes of this many, each its own transaction.
constexpr size_t kSeedBatch = 5000;

// A row whose op can be rebuilt: its payload is the row whole, its id the op's entity.
class SeedRow : public VersionedRow {
public:
  // The version stamp is read from m_payload, since the parameter has been moved from by then. A
  // row without a stamp gets zeros and an empty device id.
  SeedRow(Json payload, QString id) : m_payload(std::move(payload)), m_id(std::move(id)) {
    hlcMs = m_payload.value("hlc_ms", qint64(0));
    hlcCounter = m_payload.value("hlc_counter", qint64(0));
    deviceId = QString::fromStdString(m_payload.value("device_id", std::string()));
  }
  QString rowId() const override { return m_id; }
  Json toJson() const override { return m_payload; }

private:
  Json m_payload;
  QString m_id;
};

} // namespace

qint64 seedWorkspace(DevStore &store, const QString &email, int tasks, const QString &scratchFolder) {
  // The fresh ULID in the name keeps two seeds in one folder from sharing a scratch file.
  const QString scratch = QDir(scratchFolder).filePath(QStringLiteral("seed-%1.db").arg(newUlid()));
  bench::generated::generate(scratch, bench::generated::Size{tasks});
  const qint64 account = store.accountFor(email);
  // The generated owner becomes the account's member; the other ids take the account's mark.
  Woken woken;
  const std::string member = store.memberOf(account).toStdString();
  const std::string generatedOwner = bench::generated::me;
  const std::string mark = "S" + std::to_string(account);
  // For account 7, "01HZAB" becomes "01HZABS7", and a string without the "01HZ" start is returned
  // unchanged. The generated owner becomes the account's member, or takes the mark too when the
  // account has no member yet.
  const auto ownId = [&](const std::string &id) {
    if (id == generatedOwner)
      return member.empty() ? id + mark : member;
    return id.rfind("01HZ", 0) == 0 ? id + mark : id;
  };
  const std::string ownerId = ownId(generatedOwner);

  qint64 stored = 0;
  {
    // Lives in its own block so that the connection is closed before the file and its -wal and
    // -shm companions are removed.
    const std::unique_ptr<SqliteDb> db = openSqliteFile(scratch);
    Json batch = Json::array();
    const auto flush = [&] {
      // The last flush may find nothing left: 10000 ops go out as two full batches, and the
      // closing call has an empty one.
      if (batch.empty())
        return;
      store.push(account, batch);
      stored += qint64(batch.size());
      batch = Json::array();
    };
    for (const Table &table : kTables) {
      SqliteStatement rows = db->prepare(table.select);
      while (rows.step()) {
        Json payload = table.normalised(rows.rowJson());
        // The account's existing member stays as its devices wrote it.
        if (table.opType == std::string_view(OpType::setMember) && payload["id"] == generatedOwner &&
            !member.empty())
          continue;
        // Chosen by value and not by column, so a reference to another row gets the same new id as
        // the row itself and the links hold. The device ids are left out, which keeps the
        // generated device as the author of the stamps.
        for (auto &[key, value] : payload.items()) {
          if (value.is_string() && key != "device_id" && key != "created_device_id")
            value = ownId(value.get<std::string>());
        }
        // Taken after the ids were rewritten, so the entity matches the payload. Project members
        // and likes get theirs from the row type's rowId(), the other tables from "id".
        const QString entity = table.opType == std::string_view(OpType::setProjectMember)
                                   ? ProjectMemberRow::fromJson(payload).rowId()
                               : table.opType == std::string_view(OpType::setLike)
                                   ? TaskLikeRow::fromJson(payload).rowId()
                                   : QString::fromStdString(payload["id"].get<std::string>());
        const SeedRow row(payload, entity);
        batch.push_back(
            OpFromRow::toOp(row, QLatin1String(table.opType), QString::fromStdString(ownerId), newUlid())
                .toLogJson());
        if (batch.size() >= kSeedBatch)
          flush();
      }
    }
    flush();
  }
  for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
    QFile::remove(scratch + suffix);
  return stored;
}

} // namespace ostrel::dev
