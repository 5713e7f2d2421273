/*
 * Checks how live events and the connection greeting are read from JSON and written back. An event
 * has a title, an optional body and nested data; the tests parse a text, look at the fields, write
 * the event again and compare. Writing adds a click_action key that the input need not have, so
 * the tests remove it before comparing the rest of the data.
 */
#include "shared/notification.h"

#include "shared/utils/errors.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(LiveEventJson, ReadsAnEventAndWritesItBackWithClickActionFirst) {
  const LiveEvent event = LiveEvent::fromJson(Json::parse(
      R"({"title":"Ann","body":"hi","data":{"type":"new_comment","link":"/AB-12","project_key":"AB",)"
      R"("task_id":"100","performer_id":"42","extra":1}})"));
  EXPECT_EQ(event.title, QStringLiteral("Ann"));
  EXPECT_EQ(event.stampMs, std::nullopt);
  EXPECT_EQ(event.data.task_id, QStringLiteral("100"));
  const Json written = event.toJson();
  // The JSON type keeps keys in the order of insertion, so begin() is the first one written.
  EXPECT_EQ(written.at("data").begin().key(), "click_action");
  Json data = written.at("data");
  data.erase("click_action");
  // The unknown key "extra" was accepted by the read and is gone from the written data.
  EXPECT_EQ(
      data.dump(),
      R"({"type":"new_comment","link":"/AB-12","project_key":"AB","task_id":"100","performer_id":"42"})");
  EXPECT_EQ(LiveEvent::fromJson(written), event);
}

// An empty link is still written, while the other unset keys of the data are left out.
TEST(LiveEventJson, LeavesOutUnsetKeysAndReadsAMissingOrNullLinkAsEmpty) {
  for (const char *text : {R"({"type":"sync_dirty"})", R"({"type":"sync_dirty","link":null})"}) {
    const NotificationMessageData data = NotificationMessageData::fromJson(Json::parse(text));
    EXPECT_EQ(data.link, QString()) << text;
    Json written = data.toJson();
    written.erase("click_action");
    EXPECT_EQ(written.dump(), R"({"type":"sync_dirty","link":""})");
  }
  const LiveEvent noBody = LiveEvent::fromJson(Json::parse(R"({"title":"t","data":{"type":"edit_task"}})"));
  EXPECT_EQ(noBody.body, std::nullopt);
  // Outside the data an unset body is written as null, not left out.
  EXPECT_EQ(noBody.toJson().at("body"), Json(nullptr));
}

// Ids inside the data must be text: the number 100 fails here, although the task records accept
// it.
TEST(LiveEventJson, FailsWholeOnAMissingOrMistypedKey) {
  for (const char *text : {
           R"({"data":{"type":"x"}})",
           R"({"title":1,"data":{"type":"x"}})",
           R"({"title":"t"})",
           R"({"title":"t","data":"x"})",
           R"({"title":"t","data":{}})",
           R"({"title":"t","body":5,"data":{"type":"x"}})",
           R"({"title":"t","data":{"type":"x","task_id":100}})",
           R"({"title":"t","data":{"type":"x","link":7}})",
           R"({"title":"t","data":{"type":"x","project_key":true}})",
           R"(["title"])",
       })
    EXPECT_THROW(LiveEvent::fromJson(Json::parse(text)), TypeFailure) << text;
}

TEST(ConnectedGreetingJson, ReadsAndWritesTheConnectionId) {
  const ConnectedGreeting greeting = ConnectedGreeting::fromJson(Json::parse(R"({"connection_id":"c1"})"));
  EXPECT_EQ(greeting.toJson().dump(), R"({"connection_id":"c1"})");
  EXPECT_THROW(ConnectedGreeting::fromJson(Json::parse(R"({"connection_id":5})")), TypeFailure);
  EXPECT_THROW(ConnectedGreeting::fromJson(Json::object()), TypeFailure);
}

} // namespace
} // namespace ostrel
