/*
 * Pins the exact JSON text that the view records write and the input that their reads accept or
 * refuse. A few builders give the tests one sample user, card, task and attachment, so a change to
 * a builder also changes the expected strings. The first test sends a table of records through a
 * write and, where the record can be read, through a read and a second write. Later tables start
 * from valid objects, break one thing at a time and expect TypeFailure. The remaining tests leave
 * JSON aside and check what the records compute: task keys and links, terminal statuses, deadlines
 * against a manual clock, user names and searches.
 */
#include "shared/model/views.h"

#include "shared/utils/errors.h"
#include "shared/utils/public_web.h"
#include "test_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

// The 250 ms must show up in the written dates as 10:00:00.250Z, so a writer that cut off
// milliseconds would fail. The deadline test also sets its clock to this instant.
const QDateTime kCreated(QDate(2024, 5, 1), QTime(10, 0, 0, 250), Qt::UTC);

// The id is held as text but written as the bare number 42, and the unset owner_id is written as
// null. kAnnJson spells out this same user, so the two must change together.
OstrelUser ann() {
  return OstrelUser{.id = QStringLiteral("42"),
                    .email = QStringLiteral("ann@x.io"),
                    .name = QStringLiteral("Ann"),
                    .owner_id = std::nullopt,
                    .registered = true,
                    .is_admin = false,
                    .is_deleted = false};
}

// The escapes %2F and %3D in the URL must come out unchanged, so a writer that decoded them would
// fail. mime and size are set here but have no key in the expected texts, which shows that toJson
// leaves them out.
AttachmentView attachment(const char *id) {
  return AttachmentView{.id = QString::fromLatin1(id),
                        .download_url = QUrl(QStringLiteral("https://files.x/a%2Fb?sig=c%3D")),
                        .original_file_name = QStringLiteral("a.png"),
                        .mime = QStringLiteral("image/png"),
                        .size = 10};
}

// The file id "x" belongs to the card alone: a TaskView built from it takes the ids of its
// attachments instead. The last four arguments are project id, status, task id and idempotency
// key; the card's own JSON omits them, and they appear only in that of TaskView.
TaskThumbnailView card() {
  return TaskThumbnailView(TaskData(QStringLiteral("Fix"), QStringLiteral("**now**"), QStringLiteral("42"),
                                    kCreated, {QStringLiteral("x")}),
                           QStringLiteral("7"), QStringLiteral("open"), QStringLiteral("100"),
                           QStringLiteral("k1"));
}

// The plain arguments are the project order 12, the viewer's like and a total of 3 likes, as the
// expected JSON of TaskView shows.
TaskView fullTask() {
  return TaskView(card(), 12, ann(), true, 3, kCreated, {attachment("a"), attachment("b")});
}

// There are no spaces because dump() without arguments writes none. The order of the keys matters
// too, since the tests compare text and not parsed values.
constexpr const char *kAnnJson = R"({"id":42,"email":"ann@x.io","name":"Ann","owner_id":null,)"
                                 R"("registered":true,"is_admin":false,"is_deleted":false})";

// Puts the sample user between two fragments of JSON. The first must end right after a key's
// colon, and the second must go on with a comma or a closing brace, or the joined text does not
// parse.
std::string withAnn(const char *before, const char *after) {
  return std::string(before) + kAnnJson + after;
}

// One row of the write table. The record is built inside a function, so this happens in the loop,
// where the trace already names the row.
struct WriteCase {
  const char *record;
  std::function<Json()> write;
  // Must match character by character, including the order of keys and the quotes around ids.
  std::string expected;
  // Reads the expected text back and writes it again; empty for records written only.
  std::function<Json(const Json &)> reread;
};

// Gives readers of different record types one common function type, so that their rows fit in a
// single array. Record needs both a static fromJson and a toJson; rows that are only written pass
// {} instead, which makes an empty function.
template <typename Record> std::function<Json(const Json &)> rereadAs() {
  return [](const Json &value) { return Record::fromJson(value).toJson(); };
}

// Only texts are compared, so a field that has no key in the JSON, such as an attachment's size,
// can be lost on the way back without a failure here.
TEST(ViewJson, WritesEveryKeyInOrderAndReadsItBack) {
  const WriteCase cases[] = {
      {"OstrelUser", [] { return ann().toJson(); }, kAnnJson, rereadAs<OstrelUser>()},
      {"bot",
       [] {
         // The form of an id follows its text: "01HZY3K8M4" stays a quoted string while the owner
         // "42" becomes a number. A null QString as email is written as an empty string, whereas
         // the unset name is written as null.
         return OstrelUser{.id = QStringLiteral("01HZY3K8M4"),
                           .email = QString(),
                           .name = std::nullopt,
                           .owner_id = QStringLiteral("42"),
                           .registered = true,
                           .is_admin = false,
                           .is_deleted = true}
             .toJson();
       },
       R"({"id":"01HZY3K8M4","email":"","name":null,"owner_id":42,"registered":true,"is_admin":false,)"
       R"("is_deleted":true})",
       rereadAs<OstrelUser>()},
      {"AppInfo",
       [] {
         return AppInfo{QStringLiteral("0a1b2c3d"), QStringLiteral("ostrel"), QStringLiteral("windows"),
                        QStringLiteral("1.2.3")}
             .toJson();
       },
       R"({"device_id":"0a1b2c3d","bundle_id":"ostrel","platform":"windows","app_version":"1.2.3"})",
       {}},
      {"TaskData", [] { return TaskData(QStringLiteral("T"), QStringLiteral("D"), std::nullopt).toJson(); },
       R"({"title":"T","description":"D","performer_id":null,"deadline":null,"attachment_file_ids":[]})",
       rereadAs<TaskData>()},
      {"TaskThumbnailView",
       [] { return card().toJson(); },
       R"({"title":"Fix","description":"**now**","performer_id":42,"deadline":"2024-05-01T10:00:00.250Z",)"
       R"("attachment_file_ids":["x"]})",
       {}},
      {"TaskView", [] { return fullTask().toJson(); },
       withAnn(R"({"id":100,"idempotency_key":"k1","project_id":7,"project_order":12,"author":)",
               R"(,"status":"open","viewer_liked":true,"total_likes":3,"total_comments":0,)"
               R"("created_at":"2024-05-01T10:00:00.250Z","attachments":[)"
               R"({"id":"a","download_url":"https://files.x/a%2Fb?sig=c%3D","original_file_name":"a.png"},)"
               R"({"id":"b","download_url":"https://files.x/a%2Fb?sig=c%3D","original_file_name":"a.png"}],)"
               R"("title":"Fix","description":"**now**","performer_id":42,)"
               R"("deadline":"2024-05-01T10:00:00.250Z","attachment_file_ids":["a","b"]})"),
       rereadAs<TaskView>()},
      {"ProjectViewData",
       [] {
         return ProjectViewData{QStringLiteral("AB"), QStringLiteral("Shop")}.toJson();
       },
       R"({"key":"AB","name":"Shop"})", rereadAs<ProjectViewData>()},
      {"ProjectView",
       [] {
         // The key and name are written next to the id, not under a "data" key. The counters keep
         // the order given here, solved before open, and are not sorted by name. lastActivityMs
         // has a value but no place in the expected text, so it stays out of the JSON.
         return ProjectView{.id = QStringLiteral("7"),
                            .data = {QStringLiteral("AB"), QStringLiteral("Shop")},
                            .viewer_counters = {{QStringLiteral("solved"), 1}, {QStringLiteral("open"), 2}},
                            .lastActivityMs = 99}
             .toJson();
       },
       R"({"id":7,"key":"AB","name":"Shop","viewer_counters":{"solved":1,"open":2}})",
       rereadAs<ProjectView>()},
      {"UserRole",
       [] {
         // The role is written as the word "lead", and the user as a whole nested object rather
         // than as an id.
         return UserRole{QStringLiteral("7"), ann(), ProjectRoleType::lead}.toJson();
       },
       withAnn(R"({"project_id":7,"user":)", R"(,"role_type":"lead"})"), rereadAs<UserRole>()},
      {"Project",
       [] {
         // The view is flattened: its id, key, name and counters stand beside "roles". Counters
         // that were not set are written as {}, not left out, and the id "p1" stays quoted in both
         // places because it is not a number.
         return Project{
             .view = {.id = QStringLiteral("p1"), .data = {QStringLiteral("AB"), QStringLiteral("S")}},
             .roles = {UserRole{QStringLiteral("p1"), ann(), ProjectRoleType::employee}}}
             .toJson();
       },
       withAnn(R"({"id":"p1","key":"AB","name":"S","viewer_counters":{},"roles":[{"project_id":"p1","user":)",
               R"(,"role_type":"employee"}]})"),
       rereadAs<Project>()},
      {"ProjectData",
       [] {
         // Edited participants are named by e-mail and deleted ones by id. Each id in the list is
         // judged by itself, so one array holds the number 42 and the string "01HZ".
         return ProjectData{.data = {QStringLiteral("AB"), QStringLiteral("S")},
                            .edited_participants = {{QStringLiteral("b@x.io"), ProjectRoleType::lead}},
                            .deleted_participants = {QStringLiteral("42"), QStringLiteral("01HZ")}}
             .toJson();
       },
       R"({"key":"AB","name":"S","edited_participants":[{"email":"b@x.io","role_type":"lead"}],)"
       R"("deleted_participants":[42,"01HZ"]})",
       {}},
      {"CommentView",
       [] {
         // The attachment has no key in the expected text, so a comment rebuilt from that text
         // cannot carry it.
         return CommentView{.id = QStringLiteral("5"),
                            .task_id = QStringLiteral("100"),
                            .author = ann(),
                            .message = QStringLiteral("hi"),
                            .commented_at = kCreated,
                            .viewer_can_edit = true,
                            .attachments = {attachment("a")}}
             .toJson();
       },
       withAnn(R"({"id":5,"task_id":100,"author":)",
               R"(,"message":"hi","commented_at":"2024-05-01T10:00:00.250Z","viewer_can_edit":true})"),
       rereadAs<CommentView>()},
      {"AttachmentView without URL",
       [] {
         // An attachment id stays a quoted string even when it looks like a number, unlike the ids
         // of users, tasks and projects. The unset URL is written as null rather than left out.
         return AttachmentView{.id = QStringLiteral("1"), .original_file_name = QStringLiteral("f")}.toJson();
       },
       R"({"id":"1","download_url":null,"original_file_name":"f"})", rereadAs<AttachmentView>()},
      {"UploadFilePlace",
       [] {
         return UploadFilePlace{QStringLiteral("u1"), QUrl(QStringLiteral("https://up.x/p?s=1"))}.toJson();
       },
       R"({"id":"u1","upload_url":"https://up.x/p?s=1"})", rereadAs<UploadFilePlace>()},
      {"AgentView",
       [] {
         // An agent is written as its user's own keys followed by host and rules on the same
         // level. The expected text is therefore kAnnJson without its last character, the closing
         // brace, continued with a comma.
         return AgentView{.user = ann(), .host = QStringLiteral("0a1b2c3d"), .rules = std::nullopt}.toJson();
       },
       std::string(kAnnJson).substr(0, std::string(kAnnJson).size() - 1) +
           R"(,"host":"0a1b2c3d","rules":null})",
       rereadAs<AgentView>()},
      {"AgentInboxItem",
       [] {
         // attachments and deviceId are set but missing from the expected text, so neither is part
         // of the JSON. The long id stays text, while task_id "100" becomes a number.
         return AgentInboxItem{.id = QStringLiteral("hlc:1714557600000:0:0a1b2c3d"),
                               .task_id = QStringLiteral("100"),
                               .project_key = QStringLiteral("AB"),
                               .project_order = 12,
                               .task_title = QStringLiteral("Fix"),
                               .message = QStringLiteral("hi"),
                               .commented_at = kCreated,
                               .attachments = {attachment("a")},
                               .deviceId = QStringLiteral("0a1b2c3d")}
             .toJson();
       },
       R"({"id":"hlc:1714557600000:0:0a1b2c3d","task_id":100,"project_key":"AB","project_order":12,)"
       R"("task_title":"Fix","message":"hi","commented_at":"2024-05-01T10:00:00.250Z"})",
       {}},
      {"AgentAssignmentItem",
       [] {
         return AgentAssignmentItem{QStringLiteral("01HZ"), QStringLiteral("AB"), 3, QStringLiteral("T")}
             .toJson();
       },
       R"({"task_id":"01HZ","project_key":"AB","project_order":3,"task_title":"T"})",
       {}},
  };
  for (const WriteCase &c : cases) {
    // The rows share the same two assertions, so without the trace a failure would not tell which
    // record it concerns.
    SCOPED_TRACE(c.record);
    EXPECT_EQ(c.write().dump(), c.expected);
    // Calling an empty std::function throws, so rows without a reader have to be skipped.
    if (c.reread) {
      // Reads the expected text and not the one just written, so a fault in the first write does
      // not spoil this check.
      EXPECT_EQ(c.reread(Json::parse(c.expected)).dump(), c.expected);
    }
  }
}

// The object mixes the forms a read has to accept: id as a number but project_id as text, no
// project_order at all, and null for viewer_liked, deadline and one download_url.
TEST(ViewJson, ReadsNumericIdsAsTextAndTheDefaultsOfOptionalKeys) {
  const TaskView task = TaskView::fromJson(Json::parse(
      withAnn(R"({"id":100,"project_id":"7","author":)",
              R"(,"status":"open","viewer_liked":null,"total_likes":0,"total_comments":4,)"
              R"("created_at":"2024-05-01T10:00:00Z","attachments":[{"id":"a","original_file_name":"f"},)"
              R"({"id":"b","download_url":null,"original_file_name":"g"}],"title":"T","description":"",)"
              R"("performer_id":null,"deadline":null,"attachment_file_ids":["x"]})")));
  EXPECT_EQ(task.id, QStringLiteral("100"));
  EXPECT_EQ(task.author.id, QStringLiteral("42"));
  EXPECT_EQ(task.project_order, std::nullopt);
  // Here viewer_liked is null, which reads as false instead of failing.
  EXPECT_FALSE(task.viewer_liked);
  EXPECT_EQ(task.deadline, std::nullopt);
  EXPECT_EQ(task.totalComments, 4);
  // No key of the text carries this count, so it stays at 0 although total_comments is 4.
  EXPECT_EQ(task.unreadComments, 0);
  // The text lists only "x", but the ids of the attachments replace it, just as they do when a
  // TaskView is constructed from a card.
  EXPECT_EQ(task.attachment_file_ids, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
  // The first attachment has no download_url key; that reads as unset, not as an empty URL.
  EXPECT_EQ(task.attachments[0].download_url, std::nullopt);

  // Without attachments to take ids from, an absent list of file ids reads as an empty one.
  const TaskData data = TaskData::fromJson(Json::parse(R"({"title":"T","description":"D"})"));
  EXPECT_TRUE(data.attachment_file_ids.isEmpty());
  EXPECT_EQ(data.performer_id, std::nullopt);
}

// A valid object of each readable record, with the keys a read must insist on.
struct ReadCase {
  const char *record;
  // Returns nothing, because a read is judged here only by whether it throws.
  std::function<void(const Json &)> read;
  // Must read without an exception, since each faulty object is a copy of this one with a single
  // key changed.
  std::string valid;
  // Keys that may be neither absent nor null.
  std::vector<const char *> required;
  std::vector<const char *> typedOptional; // may be absent, but not of another type
};

// Discards the record that fromJson returns and lets its exception through to the test.
template <typename Record> std::function<void(const Json &)> readAs() {
  return [](const Json &value) { Record::fromJson(value); };
}

// Each required key is in turn erased, set to null and given another type, and each optional key
// only given another type. Every change is made on a new copy of the valid object, so exactly one
// key is wrong at a time.
TEST(ViewJson, AMissingOrMistypedKeyFailsTheWholeRead) {
  // The optional keys are filled in as well, so the loop below replaces a proper value in each of
  // them.
  const std::string task =
      withAnn(R"({"id":1,"idempotency_key":"k","project_id":2,"project_order":3,"author":)",
              R"(,"status":"open","viewer_liked":true,"total_likes":0,"total_comments":0,)"
              R"("created_at":"2024-05-01T10:00:00Z","attachments":[],"title":"T","description":"",)"
              R"("performer_id":4,"deadline":"2024-05-01T10:00:00Z","attachment_file_ids":[]})");
  // The AgentView row uses the sample user without host and rules, which shows that both may be
  // absent. Its one required key, "email", belongs to the user part, so a failure in there has to
  // reach the reader of the agent.
  const ReadCase cases[] = {
      {"OstrelUser",
       readAs<OstrelUser>(),
       kAnnJson,
       {"id", "email", "registered", "is_admin", "is_deleted"},
       {"name", "owner_id"}},
      {"TaskData",
       readAs<TaskData>(),
       R"({"title":"T","description":"D"})",
       {"title", "description"},
       {"performer_id", "deadline", "attachment_file_ids"}},
      {"TaskView",
       readAs<TaskView>(),
       task,
       {"id", "project_id", "author", "status", "total_likes", "total_comments", "created_at", "attachments",
        "title", "description"},
       {"idempotency_key", "project_order", "viewer_liked", "performer_id", "deadline",
        "attachment_file_ids"}},
      {"ProjectView",
       readAs<ProjectView>(),
       R"({"id":1,"key":"AB","name":"S","viewer_counters":{"open":1}})",
       {"id", "key", "name", "viewer_counters"},
       {}},
      {"UserRole",
       readAs<UserRole>(),
       withAnn(R"({"project_id":1,"user":)", R"(,"role_type":"lead"})"),
       {"project_id", "user", "role_type"},
       {}},
      {"Project",
       readAs<Project>(),
       R"({"id":1,"key":"AB","name":"S","viewer_counters":{},"roles":[]})",
       {"roles", "viewer_counters"},
       {}},
      {"CommentView",
       readAs<CommentView>(),
       withAnn(R"({"id":1,"task_id":2,"author":)",
               R"(,"message":"m","commented_at":"2024-05-01T10:00:00Z","viewer_can_edit":false})"),
       {"id", "task_id", "author", "message", "commented_at", "viewer_can_edit"},
       {}},
      {"AttachmentView",
       readAs<AttachmentView>(),
       R"({"id":"a","download_url":"https://x/y","original_file_name":"f"})",
       {"id", "original_file_name"},
       {"download_url"}},
      {"UploadFilePlace",
       readAs<UploadFilePlace>(),
       R"({"id":"u","upload_url":"https://x/y"})",
       {"id", "upload_url"},
       {}},
      {"AgentView", readAs<AgentView>(), std::string(kAnnJson), {"email"}, {"host", "rules"}},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.record);
    const Json valid = Json::parse(c.valid);
    // An assertion that stops the test: if the valid object were refused, the exceptions expected
    // below would prove nothing about the changed key.
    ASSERT_NO_THROW(c.read(valid));
    for (const char *key : c.required) {
      Json missing = valid;
      missing.erase(key);
      EXPECT_THROW(c.read(missing), TypeFailure) << "missing " << key;
      Json null = valid;
      null[key] = nullptr;
      EXPECT_THROW(c.read(null), TypeFailure) << "null " << key;
    }
    // Null is not tried on the optional keys, because it can be a proper value for them: a null
    // performer_id, for one, reads as unset.
    std::vector<const char *> typed = c.required;
    typed.insert(typed.end(), c.typedOptional.begin(), c.typedOptional.end());
    for (const char *key : typed) {
      Json mistyped = valid;
      // An optional key may be missing from the valid text, as "deadline" is for TaskData. The
      // const operator[] must not be used on a missing key, so the lookup goes through find.
      const auto found = valid.find(key);
      // Chooses a value whose type is surely wrong. "title" holds text and becomes {}, but
      // "author" holds an object and becomes "x". Without this distinction viewer_counters would
      // be set to {}, which is a valid value for it, and the expected exception would not come.
      mistyped[key] = (found != valid.end() && found->is_object()) ? Json("x") : Json::object();
      EXPECT_THROW(c.read(mistyped), TypeFailure) << "mistyped " << key;
    }
    EXPECT_THROW(c.read(Json::array()), TypeFailure) << "not an object";
  }
}

// These values get past a simple look at the type of the key: a URL with an unclosed bracket, a
// date in words, a number among the texts of a list, or a fraction as an id. The counter
// 4294967296 is 2 to the power of 32, one more than the largest unsigned 32-bit number, and must
// be refused rather than wrapped to 0.
TEST(ViewJson, RejectsValuesThatHaveTheRightJsonTypeButNoMeaning) {
  // The user inside is complete, so the unknown role "owner" is the only reason to fail.
  const std::string annRole = withAnn(R"({"project_id":1,"user":)", R"(,"role_type":"owner"})");
  const std::pair<std::function<void(const Json &)>, std::string> cases[] = {
      {readAs<AttachmentView>(), R"({"id":5,"original_file_name":"f"})"},
      {readAs<AttachmentView>(), R"({"id":"a","download_url":"http://[::1","original_file_name":"f"})"},
      {readAs<UploadFilePlace>(), R"({"id":5,"upload_url":"https://x/y"})"},
      {readAs<UserRole>(), annRole},
      {readAs<TaskData>(), R"({"title":"T","description":"D","deadline":"tomorrow"})"},
      {readAs<TaskData>(), R"({"title":"T","description":"D","attachment_file_ids":["a",1]})"},
      {readAs<TaskData>(), R"({"title":"T","description":"D","performer_id":1.5})"},
      {readAs<ProjectView>(), R"({"id":1,"key":"AB","name":"S","viewer_counters":{"open":"2"}})"},
      {readAs<ProjectView>(), R"({"id":1,"key":"AB","name":"S","viewer_counters":{"open":1.5}})"},
      {readAs<ProjectView>(), R"({"id":1,"key":"AB","name":"S","viewer_counters":{"open":4294967296}})"},
  };
  // The rows carry no name, so the JSON text itself identifies a failure.
  for (const auto &[read, text] : cases)
    EXPECT_THROW(read(Json::parse(text)), TypeFailure) << text;
}

// Each record puts its name and the key before the message from within, which gives the path from
// TaskView over "author" to "email". The author here lacks other required keys too, so the
// expected message also depends on OstrelUser checking the e-mail before them.
TEST(ViewJson, ANestedFailureNamesThePathToTheKey) {
  try {
    TaskView::fromJson(
        Json::parse(R"({"id":1,"project_id":2,"author":{"id":3},"status":"open","total_likes":0,)"
                    R"("total_comments":0,"created_at":"2024-05-01T10:00:00Z","attachments":[],)"
                    R"("title":"T","description":""})"));
    // Reached only if nothing was thrown; without it the test would pass in that case.
    FAIL() << "read a task whose author has no e-mail";
  } catch (const TypeFailure &failure) {
    EXPECT_EQ(
        failure.message(),
        QStringLiteral("TaskView: key \"author\": OstrelUser: key \"email\" must be text, got nothing"));
  }
}

TEST(TaskViewRecord, KeepsTheIdsOfItsAttachmentsAndNeedsAnId) {
  EXPECT_EQ(fullTask().attachment_file_ids, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
  TaskThumbnailView unconfirmed = card();
  unconfirmed.id = std::nullopt;
  // A card may lack an id, but a TaskView may not: its constructor throws instead of building a
  // task without one.
  EXPECT_THROW(TaskView(unconfirmed, 1, ann(), false, 0, kCreated, {}), StateError);
}

// The project order decides whether a task can be addressed. With 12 the project key "ABC" gives
// "ABC-12"; without an order all three methods return nullopt, which callers have to handle.
TEST(TaskViewRecord, BuildsKeyAndLinksOnlyOnceNumbered) {
  const TaskView numbered = fullTask();
  EXPECT_EQ(numbered.getTaskKey(QStringLiteral("ABC")), QStringLiteral("ABC-12"));
  EXPECT_EQ(numbered.getTaskLink(QStringLiteral("ABC")), QStringLiteral("/ABC-12"));
  // No separator is added between the two parts, as the link already begins with a slash.
  EXPECT_EQ(numbered.getTaskFullLink(QStringLiteral("ABC")), publicWebAddress() + QStringLiteral("/ABC-12"));
  const TaskView unnumbered(card(), std::nullopt, ann(), false, 0, kCreated, {});
  EXPECT_EQ(unnumbered.getTaskKey(QStringLiteral("ABC")), std::nullopt);
  EXPECT_EQ(unnumbered.getTaskLink(QStringLiteral("ABC")), std::nullopt);
  EXPECT_EQ(unnumbered.getTaskFullLink(QStringLiteral("ABC")), std::nullopt);
  // The extra parentheses keep the comma inside the braces from being taken as a separator of
  // macro arguments.
  EXPECT_EQ((ProjectViewData{QStringLiteral("ABC"), QStringLiteral("n")}.getLink()), QStringLiteral("/ABC"));
}

TEST(TaskThumbnailViewRecord, TellsTerminalStatusesAndPassedDeadlines) {
  for (const char *status : {"solved", "closed", "declined"}) {
    TaskThumbnailView c = card();
    c.status = QString::fromLatin1(status);
    EXPECT_TRUE(c.isTerminal()) << status;
  }
  for (const char *status : {"open", "in_progress", "need_info", "backlog", "idea"}) {
    TaskThumbnailView c = card();
    c.status = QString::fromLatin1(status);
    EXPECT_FALSE(c.isTerminal()) << status;
  }

  constexpr qint64 kHourMs = 3600 * 1000;
  // The clock stands at kCreated, so the offset given to dueAt is the distance from now, with
  // negative values in the past.
  const ManualClock clock(kCreated.toMSecsSinceEpoch());
  const auto dueAt = [](qint64 offsetMs) {
    TaskThumbnailView c = card();
    c.deadline = kCreated.addMSecs(offsetMs);
    return c;
  };
  // The method answers whether the deadline has been reached, not whether it falls on the current
  // day: an hour ago, a week ago and this very instant all count.
  EXPECT_TRUE(dueAt(-kHourMs).hasDeadlineToday(clock));
  EXPECT_TRUE(dueAt(-7 * 24 * kHourMs).hasDeadlineToday(clock));
  EXPECT_TRUE(dueAt(0).hasDeadlineToday(clock));
  // This is 11:00 on the same UTC day, yet it is false because the moment has not come.
  EXPECT_FALSE(dueAt(kHourMs).hasDeadlineToday(clock));
  TaskThumbnailView noDeadline = card();
  noDeadline.deadline = std::nullopt;
  EXPECT_FALSE(noDeadline.hasDeadlineToday(clock));
}

TEST(OstrelUserRecord, ShowsNameOrEmailAndMatchesQueries) {
  // Starts from ann() and replaces only name and e-mail, so no other field can explain a
  // difference between the cases.
  const auto user = [](std::optional<QString> name, QString email) {
    OstrelUser u = ann();
    u.name = std::move(name);
    u.email = std::move(email);
    return u;
  };
  const QString e = QStringLiteral("ann@x.io");
  EXPECT_EQ(user(QStringLiteral("Ann"), e).toNameWithEmailString(), QStringLiteral("Ann (ann@x.io)"));
  // An empty name is treated like an unset one, so the e-mail stands alone without parentheses.
  EXPECT_EQ(user(QString(), e).toNameWithEmailString(), e);
  EXPECT_EQ(user(std::nullopt, e).toNameWithEmailString(), e);
  EXPECT_EQ(user(QStringLiteral("Ann"), QString()).toNameWithEmailString(), QStringLiteral("Ann"));

  // Spaces count only when deciding whether the name is blank. " Ann " is returned with its
  // spaces, while a name of two spaces gives way to the e-mail.
  EXPECT_EQ(user(QStringLiteral(" Ann "), e).getNameOrEmail(), QStringLiteral(" Ann "));
  EXPECT_EQ(user(QStringLiteral("  "), e).getNameOrEmail(), e);
  EXPECT_EQ(user(std::nullopt, e).getNameOrEmail(), e);

  EXPECT_TRUE(user(std::nullopt, e).matches(QString()));
  EXPECT_TRUE(user(QStringLiteral("Ann Lee"), e).matches(QStringLiteral("LEE")));
  EXPECT_TRUE(user(std::nullopt, e).matches(QStringLiteral("X.IO")));
  EXPECT_FALSE(user(std::nullopt, e).matches(QStringLiteral("lee")));

  // Unlike in the JSON, the texts stand without quotes; the unset owner still shows as null.
  EXPECT_EQ(ann().toString(),
            QStringLiteral("{id: 42, email: ann@x.io, name: Ann, owner_id: null, registered: true, "
                           "is_admin: false, is_deleted: false}"));
}

} // namespace
} // namespace ostrel
