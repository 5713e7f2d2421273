#include "shared/replica/db_tx.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/replica.h"
#include "shared/utils/errors.h"
#include "shared/utils/json_dump.h"

namespace ostrel {

namespace {

// One push batch; the engine asks again from the last seq it sent.
constexpr qint64 pushBatchLimit = 200;
// Heartbeats and their ops older than this are dropped by compaction.
constexpr qint64 deviceRowMaxAgeMs = 3'600'000;

constexpr std::string_view selectOpsSinceSql =
    "SELECT seq, payload FROM op_log WHERE device_id = ? AND seq > ? ORDER BY seq LIMIT ?";
constexpr std::string_view countOwnOpsAfterSql =
    "SELECT COUNT(*) FROM op_log WHERE device_id = ? AND seq > ?";

constexpr std::string_view numberTaskSql =
    "UPDATE task SET project_order = ? WHERE id = ? AND project_order IS NULL";
constexpr std::string_view selectUnnumberedTaskOpsSql =
    "SELECT payload FROM op_log WHERE entity_id = ? AND op_type = ? AND "
    "json_extract(payload, '$.payload.project_order') IS NULL";
constexpr std::string_view rewriteOpSql = "UPDATE op_log SET payload = ? WHERE op_id = ?";

// Candidates are other devices' ops and this device's pushed ones; among them
// only the newest op of each entity stays. Bound: the op type(s), this
// device's id, the push cursor.
constexpr std::string_view keepNewestOfOneTypeSql =
    "DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER (PARTITION BY entity_id "
    "ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS rn FROM op_log WHERE op_type = ? AND "
    "(device_id != ? OR seq <= ?)) WHERE rn > 1)";
// The comments' ops, most of the log, are walked in the entity index's order, which is already the
// order of their entities: through the type index they would all be sorted first.
constexpr std::string_view keepNewestOfTwoTypesSql =
    "DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER (PARTITION BY entity_id "
    "ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS rn FROM op_log INDEXED BY idx_op_log_entity "
    "WHERE op_type IN (?, ?) AND (device_id != ? OR seq <= ?)) WHERE rn > 1)";
// The same among the entities that got an op since the last compaction (?5, the log's greatest seq
// then) or an own op pushed since (?6, the push cursor then): every other entity kept one candidate,
// and walking them all again made each sweep read the whole log. Of those, only an entity with two
// ops or more can lose one: they are found in the entity index alone, so that a page of new comments
// (one op each) reads none of its ops' rows.
constexpr std::string_view keepNewestOfTwoTypesSinceSql =
    "DELETE FROM op_log WHERE seq IN (SELECT seq FROM (SELECT seq, row_number() OVER (PARTITION BY entity_id "
    "ORDER BY hlc_ms DESC, hlc_counter DESC, device_id DESC) AS rn FROM op_log INDEXED BY idx_op_log_entity "
    "WHERE entity_id IN (SELECT entity_id FROM op_log INDEXED BY idx_op_log_entity WHERE entity_id IN "
    "(SELECT entity_id FROM op_log WHERE seq > ?5 UNION SELECT entity_id FROM op_log WHERE device_id = ?3 "
    "AND seq > ?6 AND seq <= ?4) AND op_type IN (?1, ?2) GROUP BY entity_id HAVING COUNT(*) > 1) AND "
    "op_type IN (?1, ?2) AND (device_id != ?3 OR seq <= ?4)) WHERE rn > 1)";
constexpr std::string_view greatestSeqSql = "SELECT COALESCE(MAX(seq), 0) FROM op_log";
constexpr std::string_view deleteOldCandidatesSql =
    "DELETE FROM op_log WHERE op_type = ? AND hlc_ms < ? AND (device_id != ? OR seq <= ?)";
constexpr std::string_view deleteOldDeviceRowsSql = "DELETE FROM device WHERE hlc_ms < ?";

// A logged op from its "payload" column; anything that is not an op's JSON
// text is a TypeFailure naming the column.
Op decodeLoggedOp(const Json &payloadColumn) {
  if (!payloadColumn.is_string())
    throw TypeFailure(QStringLiteral("The op log's payload is not text"));
  Json object = Json::parse(payloadColumn.get_ref<const std::string &>(), nullptr, false);
  if (object.is_discarded())
    throw TypeFailure(QStringLiteral("The op log's payload is not JSON"));
  return Op::fromLogJson(object);
}

// Where a compaction of the comments' ops left the log.
struct CompactionMark {
  qint64 greatestSeq = 0;
  qint64 pushCursor = 0;

  bool operator==(const CompactionMark &) const = default;
};

std::optional<CompactionMark> parseCompactionMark(const std::optional<QString> &text) {
  if (!text)
    return std::nullopt;
  const QStringList parts = text->split(u' ');
  if (parts.size() != 2)
    return std::nullopt;
  bool seqOk = false;
  bool cursorOk = false;
  const CompactionMark mark{parts[0].toLongLong(&seqOk), parts[1].toLongLong(&cursorOk)};
  if (!seqOk || !cursorOk)
    return std::nullopt;
  return mark;
}

int runDelete(SqliteDb &db, std::string_view sql, const std::vector<SqlValue> &params) {
  SqliteStatement statement = db.prepare(sql);
  for (size_t i = 0; i < params.size(); ++i)
    statement.bind(int(i + 1), params[i]);
  statement.run();
  return statement.changes();
}

} // namespace

std::vector<PendingOp> Replica::opsSince(qint64 pushCursor) const {
  return selectRows(selectOpsSinceSql,
                    [](const Json &row) {
                      return PendingOp{decodeLoggedOp(row.at("payload")), row.at("seq").get<qint64>()};
                    },
                    {m_deviceId, pushCursor, pushBatchLimit});
}

qint64 Replica::ownOpsAfter(qint64 pushCursor) const {
  SqliteStatement count = db().prepare(countOwnOpsAfterSql);
  count.bind(1, m_deviceId).bind(2, pushCursor);
  count.step();
  return count.columnInt64(0);
}

int Replica::applyAssignedOrders(const std::vector<std::pair<QString, qint64>> &assigned) {
  if (assigned.empty())
    return 0;
  const std::vector<Op> rewritten = DbTx::inTx(db(), [&] {
    beginNamingProjects();
    std::vector<Op> ops;
    for (const auto &[taskId, number] : assigned) {
      {
        SqliteStatement numberTask = m_db->prepare(numberTaskSql);
        numberTask.bind(1, number).bind(2, taskId);
        numberTask.run();
      }
      std::vector<Op> unnumbered = selectRows(
          selectUnnumberedTaskOpsSql, [](const Json &row) { return decodeLoggedOp(row.at("payload")); },
          {taskId, QString::fromLatin1(OpType::upsertTask)});
      for (Op &op : unnumbered) {
        op.payload["project_order"] = number;
        SqliteStatement rewrite = m_db->prepare(rewriteOpSql);
        std::string logged;
        dumpJsonTo(logged, op.toLogJson());
        rewrite.bindText(1, logged).bind(2, op.opId);
        rewrite.run();
        if (const std::optional<QString> project = m_changedProjects ? projectOfTask(taskId) : std::nullopt)
          m_changedProjects->add(*project);
        ops.push_back(std::move(op));
      }
    }
    return ops;
  });
  announce(rewritten);
  return int(rewritten.size());
}

int Replica::vacuumComments(qint64 pushCursor) {
  return DbTx::inTx(db(), [&] {
    std::vector<SqlValue> params = {QString::fromLatin1(OpType::upsertComment),
                                    QString::fromLatin1(OpType::deleteComment), m_deviceId, pushCursor};
    // Without a mark (a file compacted before marks were kept) every entity is looked at once.
    const std::optional<CompactionMark> last = parseCompactionMark(getMeta(MetaKey::commentVacuum));
    int removed = 0;
    if (last) {
      params.insert(params.end(), {last->greatestSeq, last->pushCursor});
      removed = runDelete(*m_db, keepNewestOfTwoTypesSinceSql, params);
    } else {
      removed = runDelete(*m_db, keepNewestOfTwoTypesSql, params);
    }
    SqliteStatement greatest = m_db->prepare(greatestSeqSql);
    greatest.step();
    const CompactionMark now{greatest.columnInt64(0), pushCursor};
    // A sweep that brought nothing writes nothing.
    if (last != now)
      setMeta(MetaKey::commentVacuum, QStringLiteral("%1 %2").arg(now.greatestSeq).arg(now.pushCursor));
    return removed;
  });
}

int Replica::vacuumTaskReads(qint64 pushCursor) {
  return DbTx::inTx(db(), [&] {
    return runDelete(*m_db, keepNewestOfOneTypeSql,
                     {QString::fromLatin1(OpType::markTaskRead), m_deviceId, pushCursor});
  });
}

int Replica::vacuumDeviceRows(qint64 pushCursor) {
  const qint64 cutoff = m_timeSource.nowMs() - deviceRowMaxAgeMs;
  const QString setDevice = QString::fromLatin1(OpType::setDevice);
  return DbTx::inTx(db(), [&] {
    int removed = runDelete(*m_db, keepNewestOfOneTypeSql, {setDevice, m_deviceId, pushCursor});
    removed += runDelete(*m_db, deleteOldCandidatesSql, {setDevice, cutoff, m_deviceId, pushCursor});
    removed += runDelete(*m_db, deleteOldDeviceRowsSql, {cutoff});
    return removed;
  });
}

} // namespace ostrel
