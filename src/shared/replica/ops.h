#pragma once

#include "shared/replica/hlc.h"
#include "shared/utils/json.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace ostrel {

class VersionedRow;

// The twelve operation types; each carries one whole row.
namespace OpType {
inline constexpr char upsertProject[] = "upsert_project";
inline constexpr char setMember[] = "set_member";
inline constexpr char setProjectMember[] = "set_project_member";
inline constexpr char upsertTask[] = "upsert_task";
inline constexpr char upsertComment[] = "upsert_comment";
inline constexpr char deleteComment[] = "delete_comment";
inline constexpr char setDevice[] = "set_device";
inline constexpr char deviceCmd[] = "device_cmd";
inline constexpr char setLike[] = "set_like";
inline constexpr char upsertAttachment[] = "upsert_attachment";
inline constexpr char deleteAttachment[] = "delete_attachment";
inline constexpr char markTaskRead[] = "mark_task_read";
} // namespace OpType

// One replicated operation: a whole new row (`payload`) with its version and,
// when the change was made on a known version, that base version. The same
// JSON is stored in the op log and sent on the sync wire.
struct Op {
  QString opId;
  QString opType;
  QString entityId;
  QString deviceId;
  QString actorId;
  qint64 hlcMs = 0;
  qint64 hlcCounter = 0;
  Json payload = Json::object();
  std::optional<qint64> baseHlcMs;
  std::optional<qint64> baseHlcCounter;
  std::optional<QString> baseDeviceId;

  // The keys in their fixed order; each base key only when it is set.
  Json toLogJson() const;
  // Throws TypeFailure on a non-object, a missing or mistyped key or a negative counter, and
  // as requireScalarRowFields does.
  static Op fromLogJson(const Json &object);
  // Throws TypeFailure when a key of the row that the op type carries holds an object or a
  // list. Keys the row does not know (from a newer peer) are left as they are.
  void requireScalarRowFields() const;

  // op type "(" entity id "@" ms ":" counter ")"
  QString toString() const;
  HlcStamp stamp() const { return {hlcMs, hlcCounter}; }
  HlcVersion version() const { return {hlcMs, hlcCounter, deviceId}; }

  bool operator==(const Op &) const = default;
};

namespace OpFromRow {
// The operation that carries `row` whole, with the row's version; the base
// keys are all set from `base` or all left out. The caller stamps the row
// (HlcClock::tick and its device id) and gives a fresh ULID as `opId`.
Op toOp(const VersionedRow &row, const QString &opType, const QString &actorId, const QString &opId,
        std::optional<HlcVersion> base = std::nullopt);
} // namespace OpFromRow

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::Op)
