/*
 * Checks how app versions are compared, which pushed notices are accepted and how the remote
 * configuration is kept between runs. The store reads its cached JSON from the preferences in
 * load() and answers from memory after that, while refresh() fetches a new configuration and
 * writes it to the preferences alone. What was fetched therefore takes effect with the next store
 * that loads it. Unusable cached data ends as an empty configuration, and a failed fetch leaves
 * the stored one as it was.
 */
#include "app/local/remote_config_store.h"

#include "fake_service/fake_service.h"
#include "shared/ostrel.h"
#include "shared/sync/sync_test_support.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Parts are compared as numbers from the left, so 1.10.0 is above 1.9.9, and a missing part counts
// as 0, so 1.2 is not below 1.2.0. The build number after the plus sign decides between otherwise
// equal versions: 1.2.3 without one is below 1.2.3+1. A part that is no number ranks below 1, and
// spaces around a part are ignored.
TEST(VersionBelowMinimum, ComparesNumericPartsWithBuildNumbers) {
  struct Case {
    const char *current;
    const char *minimum;
    bool below;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", false},        {"1.2", "1.2.1", true},     {"1.10.0", "1.9.9", false},
      {"1.2.3+45", "1.2.3+46", true}, {"1.2.x", "1.2.1", true},   {"1.2.1", "1.2.1", false},
      {"2.0", "1.99.99", false},      {"1.2.3", "1.2.3+1", true}, {" 1 . 3", "1.2", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(versionBelowMinimum(QLatin1String(c.current), QLatin1String(c.minimum)), c.below)
        << c.current << " vs " << c.minimum;
}

// Id and body are required texts, while title and link are optional. An optional field of the
// wrong type is dropped and the rest of the notice stays.
TEST(RemoteForcePush, NeedsIdAndBodyAndKeepsOnlyOpenableLinks) {
  const auto parse = [](const char *json) { return RemoteForcePush::parse(Json::parse(json)); };
  EXPECT_EQ(parse(R"({"id":"n1","title":"T","body":"B","url":"https://example.com/x"})"),
            (RemoteForcePush{QStringLiteral("n1"), QStringLiteral("T"), QStringLiteral("B"),
                             QStringLiteral("https://example.com/x")}));
  EXPECT_EQ(parse(R"({"id":"n1","body":"B","url":"mailto:help@example.com"})")->url,
            QStringLiteral("mailto:help@example.com"));
  EXPECT_EQ(parse(R"({"id":"n1","title":"T"})"), std::nullopt) << "no body";
  EXPECT_EQ(parse(R"({"id":"","body":"B"})"), std::nullopt) << "empty id";
  // A number as the id and a list as the whole notice are refused with nullopt, not with an
  // exception.
  EXPECT_EQ(parse(R"({"id":7,"body":"B"})"), std::nullopt);
  EXPECT_EQ(parse(R"(["id","body"])"), std::nullopt);
  // The link is a number in the first text and has a javascript or file scheme in the others. Only
  // the link is lost.
  for (const char *json :
       {R"({"id":"n1","body":"B","url":42,"title":{}})", R"({"id":"n1","body":"B","url":"javascript:x"})",
        R"({"id":"n1","body":"B","url":"file:///etc/passwd"})"}) {
    const std::optional<RemoteForcePush> notice = parse(json);
    ASSERT_TRUE(notice) << json;
    EXPECT_EQ(notice->url, std::nullopt) << json;
    EXPECT_EQ(notice->body, QStringLiteral("B"));
  }
  EXPECT_EQ(parse(R"({"id":"n1","body":"B","url":42,"title":{}})")->title, std::nullopt);
}

class RemoteConfigStoreTest : public ::testing::Test {
protected:
  // Takes the same way as an app start, through the preferences and load(). Each call overwrites
  // the cached text, so only the latest store matches what the preferences hold.
  RemoteConfigStore loaded(const QString &cached) {
    preferences.setString(kRemoteConfigKey, cached);
    RemoteConfigStore store(preferences);
    runTask(store.load());
    return store;
  }

  MemoryPreferences preferences;
};

// The first expectation relies on the windows key being the platform's own. When that key is
// empty, missing or a number, the general key answers, and an empty general key means no minimum
// at all.
TEST_F(RemoteConfigStoreTest, ThePlatformsMinimumWinsOnlyWhenItIsANonEmptyText) {
  EXPECT_EQ(loaded(R"({"min_supported_version_windows":"2.0","min_supported_version":"1.0"})")
                .minSupportedVersion(),
            QStringLiteral("2.0"));
  for (const char *json : {R"({"min_supported_version_windows":"","min_supported_version":"1.0"})",
                           R"({"min_supported_version":"1.0"})",
                           R"({"min_supported_version_windows":3,"min_supported_version":"1.0"})"})
    EXPECT_EQ(loaded(QLatin1String(json)).minSupportedVersion(), QStringLiteral("1.0")) << json;
  EXPECT_EQ(loaded(R"({"min_supported_version":""})").minSupportedVersion(), std::nullopt);
}

// JSON that is no object, such as a list or null, and text that is no JSON both become an empty
// object, in which the getters find nothing.
TEST_F(RemoteConfigStoreTest, ACachedListOrPlainTextGivesAnEmptyConfiguration) {
  for (const char *cached : {R"(["min_supported_version","9.9"])", "plain text", "", "null"}) {
    const RemoteConfigStore store = loaded(QLatin1String(cached));
    EXPECT_TRUE(store.config().is_object() && store.config().empty()) << cached;
    EXPECT_EQ(store.minSupportedVersion(), std::nullopt);
    EXPECT_EQ(store.forcePush(), std::nullopt);
  }
  RemoteConfigStore nothing(preferences);
  // Removed before load(), so this covers a key that is missing altogether, as on a first run.
  preferences.remove(kRemoteConfigKey);
  runTask(nothing.load());
  EXPECT_TRUE(nothing.config().empty());
}

TEST_F(RemoteConfigStoreTest, RefreshStoresForTheNextStartAndSwallowsFailures) {
  FakeService service;
  Ostrel rest(service.baseUrl(), std::make_shared<FixedTokenProvider>(),
              [] { return std::optional<QString>(); });
  // Holds rest by reference, so rest has to outlive each refresh that calls this. runTask finishes
  // one refresh before the next begins.
  const auto fetch = [&rest] { return rest.getConfig(); };

  RemoteConfigStore store = loaded(R"({"min_supported_version":"1.0"})");
  // The answer wraps the settings in a config field, yet the next store finds
  // min_supported_version at the top level, so the wrapper is taken off on the way.
  service.script(
      "GET", "/api/config",
      {.body = R"({"config":{"min_supported_version":"3.0","force_push":{"id":"n","body":"B"}}})"});
  runTask(store.refresh(fetch));
  EXPECT_EQ(store.minSupportedVersion(), QStringLiteral("1.0")) << "memory changes only at the next start";
  EXPECT_EQ(store.forcePush(), std::nullopt);
  // The exact text after the good refresh, which each failure below has to leave in place.
  const QString stored = preferences.getString(kRemoteConfigKey).value_or(QString());

  RemoteConfigStore next(preferences);
  runTask(next.load());
  EXPECT_EQ(next.minSupportedVersion(), QStringLiteral("3.0"));
  ASSERT_TRUE(next.forcePush());
  EXPECT_EQ(next.forcePush()->id, QStringLiteral("n"));

  // One answer is an error status with a JSON body, the other a body that is no JSON.
  for (const ScriptedAnswer &failure :
       {ScriptedAnswer{.status = 500, .body = R"({"error":"down"})"}, ScriptedAnswer{.body = "<html>"}}) {
    service.script("GET", "/api/config", failure);
    runTask(next.refresh(fetch));
    EXPECT_EQ(preferences.getString(kRemoteConfigKey), stored) << failure.body.toStdString();
  }
  // This lambda has no co_return, so it throws at the call and not from an awaited task. refresh()
  // has to catch that as well.
  runTask(next.refresh([]() -> QCoro::Task<Json> { throw std::runtime_error("offline"); }));
  EXPECT_EQ(preferences.getString(kRemoteConfigKey), stored);
}

} // namespace
} // namespace ostrel
