#include "shared/replica/ops.h"

#include "shared/model/rows.h"
#include "shared/utils/json_fields.h"

namespace ostrel {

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
  const JsonFields fields(object, QStringLiteral("Op"));
  Op op;
  op.opId = fields.requiredText("op_id");
  op.opType = fields.requiredText("op_type");
  op.entityId = fields.requiredText("entity_id");
  op.deviceId = fields.requiredText("device_id");
  op.actorId = fields.requiredText("actor_id");
  op.hlcMs = fields.requiredInteger("hlc_ms");
  op.hlcCounter = fields.requiredInteger("hlc_counter");
  op.payload = fields.requiredObject("payload");
  op.baseHlcMs = fields.optionalInteger("base_hlc_ms");
  op.baseHlcCounter = fields.optionalInteger("base_hlc_counter");
  op.baseDeviceId = fields.optionalText("base_device_id");
  return op;
}

QString Op::toString() const {
  return QStringLiteral("%1(%2@%3:%4)").arg(opType, entityId).arg(hlcMs).arg(hlcCounter);
}

namespace OpFromRow {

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
