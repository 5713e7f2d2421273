/*
 * Checks how an Op is built from a versioned row and how it is written to and read from its log
 * JSON. OpFromRow::toOp takes the entity id, version and payload from the row, while the op type,
 * actor, op id and optional base version come from the caller. Op::fromLogJson and toLogJson must
 * then agree on key order, on which base keys are present and on the type of the values.
 */
#include "shared/replica/ops.h"

#include "shared/model/rows.h"
#include "shared/utils/errors.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace ostrel {
namespace {

constexpr qint64 stampMs = 1'700'000'000'000;

// The version has to be set before toOp is called, since the op takes its device id and stamp from
// the row.
TaskLikeRow likeRow() {
  TaskLikeRow like;
  like.taskId = QStringLiteral("T1");
  like.memberId = QStringLiteral("M1");
  like.liked = true;
  like.setVersion({stampMs, 3}, QStringLiteral("0a1b2c3d"));
  return like;
}

// Gives the keys in the object's own iteration order, so comparing the result checks order as well
// as presence.
std::vector<std::string> keysOf(const Json &object) {
  std::vector<std::string> keys;
  for (const auto &item : object.items())
    keys.push_back(item.key());
  return keys;
}

// Kept in log order, which is not alphabetical; the base keys come after these when present.
const std::vector<std::string> requiredKeys = {"op_id",    "op_type", "entity_id",   "device_id",
                                               "actor_id", "hlc_ms",  "hlc_counter", "payload"};

TEST(OpFromRow, CarriesTheWholeRowWithItsVersionAndNoBase) {
  const TaskLikeRow like = likeRow();
  const Op op =
      OpFromRow::toOp(like, QLatin1String(OpType::setLike), QStringLiteral("M9"), QStringLiteral("OP1"));
  EXPECT_EQ(op.opId, QStringLiteral("OP1"));
  EXPECT_EQ(op.opType, QStringLiteral("set_like"));
  // A row without an id of its own gets its entity id from its two keys joined by a slash: task,
  // then member.
  EXPECT_EQ(op.entityId, QStringLiteral("T1/M1"));
  EXPECT_EQ(op.deviceId, QStringLiteral("0a1b2c3d"));
  // The actor is the caller's M9, not the row's member M1: whoever makes the change need not be
  // the member it concerns.
  EXPECT_EQ(op.actorId, QStringLiteral("M9"));
  EXPECT_EQ(op.version(), like.version());
  EXPECT_EQ(op.payload, like.toJson());
  EXPECT_EQ(keysOf(op.toLogJson()), requiredKeys);
}

TEST(OpFromRow, BaseVersionSetsAllThreeBaseKeys) {
  ProjectMemberRow role;
  role.projectId = QStringLiteral("P1");
  role.memberId = QStringLiteral("M2");
  role.role = QStringLiteral("lead");
  role.setVersion({stampMs, 0}, QStringLiteral("0a1b2c3d"));
  // The base is the version the change was made on, here 5 ms older and from another device, and
  // stays separate from the row's own version.
  const Op op =
      OpFromRow::toOp(role, QLatin1String(OpType::setProjectMember), QStringLiteral("M9"),
                      QStringLiteral("OP2"), HlcVersion{stampMs - 5, 2, QStringLiteral("ffffffff")});
  EXPECT_EQ(op.entityId, QStringLiteral("P1/M2"));
  const Json json = op.toLogJson();
  std::vector<std::string> expectedKeys = requiredKeys;
  expectedKeys.insert(expectedKeys.end(), {"base_hlc_ms", "base_hlc_counter", "base_device_id"});
  EXPECT_EQ(keysOf(json), expectedKeys);
  EXPECT_EQ(json.at("base_hlc_ms"), stampMs - 5);
  EXPECT_EQ(json.at("base_hlc_counter"), 2);
  EXPECT_EQ(json.at("base_device_id"), "ffffffff");
}

// The third text has a base counter without the other two base keys. They are independent of one
// another, so a partial base must come back as it was and not be completed or dropped.
TEST(OpLogJson, RoundTripsWithAnyBaseKeys) {
  const char *const texts[] = {
      R"({"op_id":"OP1","op_type":"mark_task_read","entity_id":"T1","device_id":"d","actor_id":"M1","hlc_ms":1700000000000,"hlc_counter":1,"payload":{"task_id":"T1","hlc_ms":1700000000000,"hlc_counter":1,"device_id":"d"}})",
      R"({"op_id":"OP2","op_type":"upsert_task","entity_id":"T1","device_id":"d","actor_id":"M1","hlc_ms":5,"hlc_counter":0,"payload":{},"base_hlc_ms":4,"base_hlc_counter":2,"base_device_id":"e"})",
      R"({"op_id":"OP3","op_type":"upsert_task","entity_id":"T1","device_id":"d","actor_id":"M1","hlc_ms":5,"hlc_counter":0,"payload":{},"base_hlc_counter":2})",
  };
  for (const char *text : texts) {
    const Op op = Op::fromLogJson(Json::parse(text));
    // Comparing the dumped text rather than the parsed values also catches a changed key order or
    // number format.
    EXPECT_EQ(op.toLogJson().dump(), text);
  }
}

// Explicit nulls are not kept: they read as unset and the keys are missing when the op is written
// again, so this input does not round trip as text.
TEST(OpLogJson, NullBaseKeysReadAsAbsent) {
  const Op op = Op::fromLogJson(Json::parse(
      R"({"op_id":"OP1","op_type":"set_member","entity_id":"M1","device_id":"d","actor_id":"M1","hlc_ms":5,"hlc_counter":0,"payload":{},"base_hlc_ms":null,"base_hlc_counter":null,"base_device_id":null})"));
  EXPECT_FALSE(op.baseHlcMs || op.baseHlcCounter || op.baseDeviceId);
  EXPECT_EQ(keysOf(op.toLogJson()), requiredKeys);
}

TEST(OpLogJson, WrongShapeIsATypeFailureNamingTheKey) {
  const Json valid = Json::parse(
      R"({"op_id":"OP1","op_type":"set_member","entity_id":"M1","device_id":"d","actor_id":"M1","hlc_ms":5,"hlc_counter":0,"payload":{}})");
  struct Case {
    const char *key;
    Json value; // null removes the key
  };
  // Covers missing required keys, strings in place of numbers, a fraction as the counter, and
  // payloads that are not objects. Base keys may be absent, but when present their type is checked
  // too.
  const Case cases[] = {
      {"entity_id", 17},     {"op_id", nullptr},         {"hlc_ms", "5"},
      {"hlc_counter", 0.5},  {"payload", Json::array()}, {"payload", "{}"},
      {"actor_id", nullptr}, {"base_hlc_ms", "4"},       {"base_device_id", 3},
  };
  for (const Case &c : cases) {
    Json broken = valid;
    if (c.value.is_null())
      broken.erase(c.key);
    else
      broken[c.key] = c.value;
    // Caught by hand because the message matters as well: it must name the offending key. Without
    // the explicit failure, an accepted value would pass unnoticed.
    try {
      Op::fromLogJson(broken);
      ADD_FAILURE() << c.key << " = " << c.value.dump() << " was accepted";
    } catch (const TypeFailure &failure) {
      EXPECT_TRUE(failure.message().contains(QLatin1String(c.key))) << failure.what();
    }
  }
  // A log entry that is not an object at all fails in the same way, though there is no key to
  // name.
  EXPECT_THROW(Op::fromLogJson(Json::array()), TypeFailure);
}

TEST(Op, TextFormNamesTypeEntityAndStamp) {
  Op op;
  op.opType = QLatin1String(OpType::upsertTask);
  op.entityId = QStringLiteral("T1");
  op.hlcMs = stampMs;
  op.hlcCounter = 3;
  EXPECT_EQ(op.toString(), QStringLiteral("upsert_task(T1@1700000000000:3)"));
  EXPECT_EQ(op.stamp(), (HlcStamp{stampMs, 3}));
}

TEST(Op, TravelsInAVariant) {
  const Op op =
      OpFromRow::toOp(likeRow(), QLatin1String(OpType::setLike), QStringLiteral("M1"), QStringLiteral("OP1"));
  // QVariant::value gives a default-constructed Op when the stored type does not match, so the
  // comparison would fail on a lost type as well as on a lost field.
  EXPECT_EQ(QVariant::fromValue(op).value<Op>(), op);
}

} // namespace
} // namespace ostrel
