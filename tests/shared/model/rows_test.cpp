/*
 * Checks that each synchronised row type survives the trip from JSON to a row object and back, and
 * that bad input is refused with a helpful message. Two tables drive most of it: one pairs an
 * input with the JSON and row id expected from it, the other pairs a faulty input with the row
 * type and key its error must name. A template hides the concrete row type behind one function
 * signature, so a single table can hold them all. Separate tests then cover database rows, flags,
 * battery values, versions and the ids of read markers.
 */
#include "shared/model/rows.h"

#include "shared/utils/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

// Holds the two results that can be compared without knowing which row type produced them.
struct Decoded {
  Json json;
  QString rowId;
};

using Decode = std::function<Decoded(const Json &)>;

// Each instantiation has the same signature, which is what lets decode<TaskRow> and
// decode<DeviceRow> sit in one table as Decode values. A new row type can join the tables once it
// has fromJson, toJson and rowId.
template <typename Row> Decoded decode(const Json &object) {
  const Row row = Row::fromJson(object);
  return {row.toJson(), row.rowId()};
}

// The name ends up in the name of the generated test, so it has to be unique within the table and
// use only letters, digits and underscores.
struct RowCase {
  const char *name;
  Decode read;
  // Keys may come in any order and optional ones may be missing or null. The output order is fixed
  // by the row type, not by the input.
  const char *input;
  // What toJson writes back; empty when it is the input itself.
  const char *written;
  // Rows that link two things join both ids with a slash, as in "P1/M1" for a project member. A
  // read marker uses its task_id as it is, and there even the empty string is a valid row id.
  const char *rowId;
};

// Full rows come back byte for byte, in key order; sparse rows come back
// with every key, the defaults filled in.
const RowCase rowCases[] = {
    {"member_full", decode<MemberRow>,
     R"({"id":"M1","kind":"agent","name":"Bot","email":"b@x.io","owner":"M0","host":"0a1b2c3d","rules":"be kind","is_owner":1,"deleted":1,"hlc_ms":1700000000000,"hlc_counter":2,"device_id":"0a1b2c3d"})",
     "", "M1"},
    {"member_sparse", decode<MemberRow>,
     R"({"device_id":"d","hlc_counter":0,"hlc_ms":5,"name":"Ann","kind":"human","id":"M2"})",
     R"({"id":"M2","kind":"human","name":"Ann","email":null,"owner":null,"host":null,"rules":null,"is_owner":0,"deleted":0,"hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     "M2"},
    {"project_full", decode<ProjectRow>,
     R"({"id":"P1","key":"OST","name":"Ostrel","created_at":1700000000000,"deleted":1,"hlc_ms":9,"hlc_counter":1,"device_id":"d"})",
     "", "P1"},
    {"project_sparse", decode<ProjectRow>,
     R"({"id":"P1","key":"OST","name":"Ostrel","created_at":1,"deleted":null,"hlc_ms":9,"hlc_counter":1,"device_id":"d"})",
     R"({"id":"P1","key":"OST","name":"Ostrel","created_at":1,"deleted":0,"hlc_ms":9,"hlc_counter":1,"device_id":"d"})",
     "P1"},
    {"project_member", decode<ProjectMemberRow>,
     R"({"project_id":"P1","member_id":"M1","role":"lead","deleted":0,"hlc_ms":9,"hlc_counter":1,"device_id":"d"})",
     "", "P1/M1"},
    {"task_full", decode<TaskRow>,
     R"({"id":"T1","project_id":"P1","project_order":12,"status":"in_progress","author_id":"M1","performer_id":"M2","deadline":1700000999000,"title":"Fix","description":"**now**","attachments":"[\"F1\"]","created_at":1700000000000,"deleted":0,"hlc_ms":1700000000001,"hlc_counter":3,"device_id":"0a1b2c3d"})",
     "", "T1"},
    {"task_sparse", decode<TaskRow>,
     R"({"id":"T2","project_id":"P1","status":"open","author_id":"M1","title":"t","description":"","created_at":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     R"({"id":"T2","project_id":"P1","project_order":null,"status":"open","author_id":"M1","performer_id":null,"deadline":null,"title":"t","description":"","attachments":"[]","created_at":1,"deleted":0,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "T2"},
    {"task_null_attachments_numeric_performer", decode<TaskRow>,
     R"({"id":"T3","project_id":"P1","status":"open","author_id":"M1","performer_id":42,"title":"t","description":"","attachments":null,"created_at":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     R"({"id":"T3","project_id":"P1","project_order":null,"status":"open","author_id":"M1","performer_id":"42","deadline":null,"title":"t","description":"","attachments":"[]","created_at":1,"deleted":0,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "T3"},
    {"comment_full", decode<CommentRow>,
     R"({"id":"C1","task_id":"T1","author_id":"M1","message":"hi","created_at":100,"edited_at":200,"deleted":0,"created_hlc_ms":100,"created_hlc_counter":0,"created_device_id":"aaaaaaaa","hlc_ms":200,"hlc_counter":4,"device_id":"bbbbbbbb"})",
     "", "C1"},
    {"comment_without_creation_values", decode<CommentRow>,
     R"({"id":"C2","task_id":"T1","author_id":"M1","message":"hi","created_at":100,"hlc_ms":300,"hlc_counter":7,"device_id":"cccccccc"})",
     R"({"id":"C2","task_id":"T1","author_id":"M1","message":"hi","created_at":100,"edited_at":null,"deleted":0,"created_hlc_ms":300,"created_hlc_counter":7,"created_device_id":"cccccccc","hlc_ms":300,"hlc_counter":7,"device_id":"cccccccc"})",
     "C2"},
    {"comment_with_some_creation_values", decode<CommentRow>,
     R"({"id":"C3","task_id":"T1","author_id":"M1","message":"hi","created_at":100,"created_hlc_ms":100,"created_hlc_counter":null,"hlc_ms":300,"hlc_counter":7,"device_id":"cccccccc"})",
     R"({"id":"C3","task_id":"T1","author_id":"M1","message":"hi","created_at":100,"edited_at":null,"deleted":0,"created_hlc_ms":100,"created_hlc_counter":7,"created_device_id":"cccccccc","hlc_ms":300,"hlc_counter":7,"device_id":"cccccccc"})",
     "C3"},
    {"task_like", decode<TaskLikeRow>,
     R"({"task_id":"T1","member_id":"M1","liked":0,"hlc_ms":5,"hlc_counter":0,"device_id":"d"})", "",
     "T1/M1"},
    {"attachment_full", decode<AttachmentRow>,
     R"({"id":"F1","task_id":"T1","comment_id":"C1","name":"a.png","mime":"image/png","size":1024,"sha256":"ab12","deleted":1,"hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     "", "F1"},
    {"attachment_sparse_numeric_comment", decode<AttachmentRow>,
     R"({"id":"F2","task_id":"T1","comment_id":7,"name":"a.txt","size":0,"hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     R"({"id":"F2","task_id":"T1","comment_id":"7","name":"a.txt","mime":null,"size":0,"sha256":null,"deleted":0,"hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     "F2"},
    {"device_full", decode<DeviceRow>,
     R"({"id":"0a1b2c3d","platform":"windows","name":"Desk","caffeine":1,"battery":80,"hlc_ms":5,"hlc_counter":0,"device_id":"0a1b2c3d"})",
     "", "0a1b2c3d"},
    {"device_sparse", decode<DeviceRow>,
     R"({"id":"0a1b2c3d","platform":"windows","hlc_ms":5,"hlc_counter":0,"device_id":"0a1b2c3d"})",
     R"({"id":"0a1b2c3d","platform":"windows","name":null,"caffeine":0,"battery":null,"hlc_ms":5,"hlc_counter":0,"device_id":"0a1b2c3d"})",
     "0a1b2c3d"},
    {"device_fractional_battery", decode<DeviceRow>,
     R"({"id":"x","platform":"windows","name":null,"caffeine":0,"battery":57.9,"hlc_ms":5,"hlc_counter":0,"device_id":"x"})",
     R"({"id":"x","platform":"windows","name":null,"caffeine":0,"battery":57,"hlc_ms":5,"hlc_counter":0,"device_id":"x"})",
     "x"},
    {"device_cmd_full", decode<DeviceCmdRow>,
     R"({"id":"01HF7YAT00ZZZZZZZZZZZZZZZZ","target_device_id":"0a1b2c3d","kind":"run_stop","payload":"T1","hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     "", "01HF7YAT00ZZZZZZZZZZZZZZZZ"},
    {"device_cmd_without_payload", decode<DeviceCmdRow>,
     R"({"id":"K1","target_device_id":"0a1b2c3d","kind":"caffeine_on","hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     R"({"id":"K1","target_device_id":"0a1b2c3d","kind":"caffeine_on","payload":"","hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     "K1"},
    {"task_read_comments", decode<TaskReadRow>,
     R"({"task_id":"T1#c","hlc_ms":5,"hlc_counter":0,"device_id":"d"})", "", "T1#c"},
    {"task_read_epoch", decode<TaskReadRow>, R"({"task_id":"","hlc_ms":5,"hlc_counter":0,"device_id":"d"})",
     "", ""},
};

class RowJson : public testing::TestWithParam<RowCase> {};

// Comment rows have the least obvious defaults: each missing or null creation value is filled from
// the matching version value on its own. In the case with some creation values, created_hlc_ms
// stays 100, while the null counter becomes 7 and the missing device id becomes cccccccc, both
// taken from the row's version. References such as performer_id may arrive as the number 42 and
// are written back as the text "42".
TEST_P(RowJson, ReadsAndWritesEveryKeyInOrder) {
  const RowCase &c = GetParam();
  const Decoded decoded = c.read(Json::parse(c.input));
  // An empty string stands for "same as the input", so a case that fills in defaults or converts a
  // value has to spell out its output. The comparison is on the dumped text, which makes key order
  // and number format count as well.
  const std::string expected = *c.written ? c.written : c.input;
  EXPECT_EQ(decoded.json.dump(), expected);
  EXPECT_EQ(decoded.rowId, QString::fromUtf8(c.rowId));
}

// The generator names each test after its case, so a failure points to member_sparse, for example,
// instead of a bare index.
INSTANTIATE_TEST_SUITE_P(AllRowTypes, RowJson, testing::ValuesIn(rowCases),
                         [](const testing::TestParamInfo<RowCase> &info) {
                           return std::string(info.param.name);
                         });

// Only two fragments of the message are compared here; the exact wording is pinned in the
// JsonReader tests.
struct FailureCase {
  const char *name;
  Decode read;
  const char *input;
  // Both must appear in the failure's message.
  const char *rowType;
  // For input that is not an object there is no key to name, so that case looks for the word
  // "object" instead.
  const char *key;
};

// Apart from the last one, which is a list, each input is complete except for a single fault, so
// the key named in the message can only be the one that was spoiled. Keep it that way when a row
// type gains a required key, or the older cases will fail on the new key first. The values lie
// just outside what is accepted: 9223372036854775808 is one more than the signed 64-bit maximum. A
// row's own id must be text, although references to other rows may be numbers. Having a default
// does not help a value of the wrong type, as payload and deleted show.
const FailureCase failureCases[] = {
    {"project_order_as_text", decode<TaskRow>,
     R"({"id":"T","project_id":"P","project_order":"3","status":"open","author_id":"M","title":"t","description":"","created_at":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "TaskRow", "project_order"},
    {"missing_title", decode<TaskRow>,
     R"({"id":"T","project_id":"P","status":"open","author_id":"M","description":"","created_at":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "TaskRow", "title"},
    {"created_at_as_float", decode<ProjectRow>,
     R"({"id":"P","key":"K","name":"n","created_at":1.5,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "ProjectRow", "created_at"},
    {"hlc_ms_beyond_64_bits", decode<ProjectRow>,
     R"({"id":"P","key":"K","name":"n","created_at":1,"hlc_ms":9223372036854775808,"hlc_counter":0,"device_id":"d"})",
     "ProjectRow", "hlc_ms"},
    {"device_id_as_number", decode<TaskLikeRow>,
     R"({"task_id":"T","member_id":"M","liked":1,"hlc_ms":2,"hlc_counter":0,"device_id":7})", "TaskLikeRow",
     "device_id"},
    {"missing_version", decode<TaskReadRow>, R"({"task_id":"T","hlc_ms":2,"device_id":"d"})", "TaskReadRow",
     "hlc_counter"},
    {"liked_missing", decode<TaskLikeRow>,
     R"({"task_id":"T","member_id":"M","hlc_ms":2,"hlc_counter":0,"device_id":"d"})", "TaskLikeRow", "liked"},
    {"deleted_as_text", decode<MemberRow>,
     R"({"id":"M","kind":"human","name":"n","deleted":"1","hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "MemberRow", "deleted"},
    {"id_as_number", decode<CommentRow>,
     R"({"id":5,"task_id":"T","author_id":"M","message":"m","created_at":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "CommentRow", "id"},
    {"email_as_number", decode<MemberRow>,
     R"({"id":"M","kind":"human","name":"n","email":3,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "MemberRow", "email"},
    {"battery_as_text", decode<DeviceRow>,
     R"({"id":"x","platform":"windows","battery":"57","hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "DeviceRow", "battery"},
    {"payload_as_number", decode<DeviceCmdRow>,
     R"({"id":"K","target_device_id":"t","kind":"run_stop","payload":1,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})",
     "DeviceCmdRow", "payload"},
    {"not_an_object", decode<AttachmentRow>, R"([1,2])", "AttachmentRow", "object"},
};

class RowJsonFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(RowJsonFailure, NamesTheRowTypeAndKey) {
  const FailureCase &c = GetParam();
  try {
    c.read(Json::parse(c.input));
    // Reached only when reading succeeds. FAIL returns from the test and throws nothing, so the
    // handler below does not see it.
    FAIL() << "no failure";
  } catch (const TypeFailure &failure) {
    EXPECT_TRUE(failure.message().contains(QLatin1String(c.rowType))) << failure.what();
    EXPECT_TRUE(failure.message().contains(QLatin1String(c.key))) << failure.what();
  }
}

INSTANTIATE_TEST_SUITE_P(AllRowTypes, RowJsonFailure, testing::ValuesIn(failureCases),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                           return std::string(info.param.name);
                         });

// A plain TEST may share the name RowJson with the parameterised class, because those tests are
// registered under the AllRowTypes prefix.
TEST(RowJson, ReadsADatabaseRowOfColumnValues) {
  // How the replica presents a table row: every column, nulls included.
  Json row = Json::object();
  row["id"] = "M1";
  row["kind"] = "human";
  row["name"] = "Ann";
  row["email"] = nullptr;
  row["owner"] = nullptr;
  row["host"] = nullptr;
  row["rules"] = nullptr;
  row["is_owner"] = 1;
  row["deleted"] = 0;
  row["hlc_ms"] = 1700000000000;
  row["hlc_counter"] = 3;
  row["device_id"] = "0a1b2c3d";
  const MemberRow member = MemberRow::fromJson(row);
  EXPECT_TRUE(member.isOwner);
  EXPECT_FALSE(member.email.has_value());
  // The version is made of the time in milliseconds, the counter and the device id, in that order.
  EXPECT_EQ(member.version(), (HlcVersion{1700000000000, 3, "0a1b2c3d"}));
  // The row holds every column with nulls spelled out and flags as 0 or 1, so nothing is defaulted
  // and the output must equal the input.
  EXPECT_EQ(member.toJson(), row);
}

// Reading keeps only whether the flag was zero. A 2 therefore comes back as 1, and such a row does
// not round-trip unchanged.
TEST(RowJson, AnyNonZeroFlagReadsAsSetAndIsWrittenAsOne) {
  const TaskLikeRow like = TaskLikeRow::fromJson(
      Json::parse(R"({"task_id":"T","member_id":"M","liked":2,"hlc_ms":2,"hlc_counter":0,"device_id":"d"})"));
  EXPECT_TRUE(like.liked);
  EXPECT_EQ(like.toJson().at("liked"), 1);
}

TEST(RowJson, BatteryFractionIsCutTowardZero) {
  // The negative value tells cutting from rounding down: -3.7 has to become -3, where rounding
  // down would give -4. Likewise 57.9 gives 57, not the nearest integer 58.
  for (const auto &[battery, expected] : {std::pair{57.9, 57}, std::pair{-3.7, -3}, std::pair{0.4, 0}}) {
    Json device =
        Json::parse(R"({"id":"x","platform":"windows","hlc_ms":2,"hlc_counter":0,"device_id":"d"})");
    device["battery"] = battery;
    EXPECT_EQ(DeviceRow::fromJson(device).battery, expected) << battery;
  }
}

TEST(RowJson, VersionJsonHoldsOnlyTheVersionKeys) {
  TaskReadRow marker;
  marker.taskId = QStringLiteral("T1");
  // Time and counter are passed as a pair and the device id separately, yet all three end up in
  // the version JSON. The task id set above must not appear there.
  marker.setVersion({1700000000000, 4}, QStringLiteral("0a1b2c3d"));
  EXPECT_EQ(marker.versionJson().dump(),
            R"({"hlc_ms":1700000000000,"hlc_counter":4,"device_id":"0a1b2c3d"})");
  EXPECT_EQ(marker.rowDeviceId(), QStringLiteral("0a1b2c3d"));
}

TEST(ReadMarkerIds, CommentsMarkerAndItsTaskId) {
  EXPECT_EQ(commentsReadId(QStringLiteral("T1")), QStringLiteral("T1#c"));
  // Exactly one trailing "#c" is removed, and case matters. "T1#c#c" therefore keeps its first
  // suffix and becomes "T1#c", while "T1#C" is left alone. Text shorter than the suffix, such as
  // "c", "#" or the empty string, comes back unchanged, and "#c" alone leaves an empty task id.
  const std::pair<const char *, const char *> cases[] = {{"T1#c", "T1"},     {"T1", "T1"},    {"", ""},
                                                         {"c", "c"},         {"#", "#"},      {"#c", ""},
                                                         {"T1#c#c", "T1#c"}, {"T1#C", "T1#C"}};
  for (const auto &[marker, taskId] : cases)
    EXPECT_EQ(taskReadTaskId(QString::fromUtf8(marker)), QString::fromUtf8(taskId)) << marker;
}

} // namespace
} // namespace ostrel
