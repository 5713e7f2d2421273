/*
 * Turns an operation into the JSON of the log and the sync wire and back, and builds one from a
 * row. Reading checks the head first and then the payload, whose keys are looked up by op type in
 * a table made once from default rows. Building from a row makes no such check: it copies the
 * version and ids from the row itself.
 */
#include "shared/replica/ops.h"

#include "shared/model/json_reader.h"
#include "shared/model/rows.h"
#include "shared/utils/errors.h"

#include <QHash>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// The keys come from the JSON of a default row, so the list follows toJson by itself. A key that
// toJson left out of a default row would not be checked by requireScalarRowFields.
std::vector<std::string> keysOf(const VersionedRow &row) {
  const Json object = row.toJson();
  std::vector<std::string> keys;
  for (auto key = object.begin(); key != object.end(); ++key)
    keys.push_back(key.key());
  return keys;
}

// The keys of the row each op type carries; none for an unknown type.
const std::vector<std::string> &rowKeysOf(const QString &opType) {
  static const QHash<QString, std::vector<std::string>> table = [] {
    QHash<QString, std::vector<std::string>> keys;
    keys.insert(QLatin1String(OpType::upsertProject), keysOf(ProjectRow{}));
    keys.insert(QLatin1String(OpType::setMember), keysOf(MemberRow{}));
    keys.insert(QLatin1String(OpType::setProjectMember), keysOf(ProjectMemberRow{}));
    keys.insert(QLatin1String(OpType::upsertTask), keysOf(TaskRow{}));
    keys.insert(QLatin1String(OpType::upsertComment), keysOf(CommentRow{}));
    keys.insert(QLatin1String(OpType::deleteComment), keysOf(CommentRow{}));
    keys.insert(QLatin1String(OpType::setDevice), keysOf(DeviceRow{}));
    keys.insert(QLatin1String(OpType::deviceCmd), keysOf(DeviceCmdRow{}));
    keys.insert(QLatin1String(OpType::setLike), keysOf(TaskLikeRow{}));
    keys.insert(QLatin1String(OpType::upsertAttachment), keysOf(AttachmentRow{}));
    keys.insert(QLatin1String(OpType::deleteAttachment), keysOf(AttachmentRow{}));
    keys.insert(QLatin1String(OpType::markTaskRead), keysOf(TaskReadRow{}));
    return keys;
  }();
  // Outlives the call, because the function returns a reference for an unknown type too.
  static const std::vector<std::string> none;
  const auto found = table.constFind(opType);
  return found == table.constEnd() ? none : *found;
}

} // namespace

// The replica's logJsonText writes the same object by hand for the op log, so a key added, renamed
// or moved here must change there as well.
Json Op::toLogJson() const {
  Json object{{"op_id", toJsonText(opId)},         {"op_type", toJsonText(opType)},
              {"entity_id", toJsonText(entityId)}, {"device_id", toJsonText(deviceId)},
              {"actor_id", toJsonText(actorId)},   {"hlc_ms", hlcMs},
              {"hlc_counter", hlcCounter},         {"payload", payload}};
  if (baseHlcMs)
    object["base_hlc_ms"] = *baseHlcMs;
  if (baseHlcCounter)
    object["base_hlc_counter"] = *baseHlcCounter;
  if (baseDeviceId)
    object["base_device_id"] = toJsonText(*baseDeviceId);
  return object;
}

Op Op::fromLogJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("Op"));
  Op op;
  op.opId = fields.text("op_id");
  op.opType = fields.text("op_type");
  op.entityId = fields.text("entity_id");
  op.deviceId = fields.text("device_id");
  op.actorId = fields.text("actor_id");
  op.hlcMs = fields.integer("hlc_ms");
  op.hlcCounter = fields.integer("hlc_counter");
  // A clock never counts below zero; such a stamp would lose to every edit of its row.
  if (op.hlcCounter < 0)
    throw TypeFailure(QStringLiteral("Op: key \"hlc_counter\" must not be negative (%1)").arg(op.hlcCounter));
  op.payload = fields.object("payload");
  op.baseHlcMs = fields.optionalInteger("base_hlc_ms");
  op.baseHlcCounter = fields.optionalInteger("base_hlc_counter");
  op.baseDeviceId = fields.optionalText("base_device_id");
  // Comes last because the check picks its keys by opType, searches the payload and names the op
  // by its id and stamp when it throws.
  op.requireScalarRowFields();
  return op;
}

void Op::requireScalarRowFields() const {
  for (const std::string &key : rowKeysOf(opType)) {
    // A missing key passes, and so does a null; an object or a list under a known key is refused.
    const auto value = payload.find(key);
    if (value != payload.end() && value->is_structured())
      throw TypeFailure(QStringLiteral("Op %1: payload key \"%2\" must hold a single value")
                            .arg(toString(), QString::fromStdString(key)));
  }
}

QString Op::toString() const {
  return QStringLiteral("%1(%2@%3:%4)").arg(opType, entityId).arg(hlcMs).arg(hlcCounter);
}

namespace OpFromRow {

// Id, device and version are taken from the same row as the payload, which is what lets the op
// pass the replica's check that a payload row matches its op. A row stamped after this call would
// leave the op with the old version.
Op toOp(const VersionedRow &row, const QString &opType, const QString &actorId, const QString &opId,
        std::optional<HlcVersion> base) {
  Op op;
  op.opId = opId;
  op.opType = opType;
  op.entityId = row.rowId();
  op.deviceId = row.rowDeviceId();
  op.actorId = actorId;
  op.hlcMs = row.hlcMs;
  op.hlcCounter = row.hlcCounter;
  op.payload = row.toJson();
  if (base) {
    op.baseHlcMs = base->ms;
    op.baseHlcCounter = base->counter;
    op.baseDeviceId = base->deviceId;
  }
  return op;
}

} // namespace OpFromRow

} // namespace ostrel
