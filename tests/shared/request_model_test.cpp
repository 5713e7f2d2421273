/*
 * Serializes each request body with toJson() and dump() and compares the exact text, so a renamed
 * key, a changed key order or an id turned into a number fails.
 */
#include "shared/request_model.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(RequestBodies, WriteTheirKeysInOrderWithIdsAsTextUnchanged) {
  // "0042" must keep its leading zeros, which a number would lose. Without a performer the key is
  // still written, as null.
  const std::pair<Json, const char *> cases[] = {
      {UserSettings{QStringLiteral("Ann")}.toJson(), R"({"name":"Ann"})"},
      {PossibleEmailRequest{QStringLiteral("a@x.io")}.toJson(), R"({"possible_email":"a@x.io"})"},
      {TaskLike{QStringLiteral("0042"), true}.toJson(), R"({"task_id":"0042","status":true})"},
      {TaskLike{QStringLiteral("42"), false}.toJson(), R"({"task_id":"42","status":false})"},
      {TaskComment{QStringLiteral("42"), QStringLiteral("hi")}.toJson(),
       R"({"task_id":"42","message":"hi"})"},
      {TaskCommentUpdate{QStringLiteral("7"), QStringLiteral("hey")}.toJson(),
       R"({"id":"7","message":"hey"})"},
      {TaskStatusUpdateRequest{QStringLiteral("42"), QStringLiteral("solved"), std::nullopt}.toJson(),
       R"({"task_id":"42","new_status":"solved","new_performer_id":null})"},
      {TaskStatusUpdateRequest{QStringLiteral("42"), QStringLiteral("open"), QStringLiteral("9")}.toJson(),
       R"({"task_id":"42","new_status":"open","new_performer_id":"9"})"},
  };
  // Key order counts here: task_id stands before status, which sorting the keys by name would turn
  // round.
  for (const auto &[written, expected] : cases)
    EXPECT_EQ(written.dump(), expected);
}

} // namespace
} // namespace ostrel
