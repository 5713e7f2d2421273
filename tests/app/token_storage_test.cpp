#include "app/token_storage.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::runTask;

class SecureTokenStorageTest : public ::testing::Test {
protected:
  MemorySecretStore secrets;
  MemoryPreferences preferences;
};

TEST_F(SecureTokenStorageTest, TheTokenIsReadAgainAndAgainFromTheCache) {
  SecureTokenStorage storage(secrets, preferences);
  runTask(storage.save(QStringLiteral("tok")));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(runTask(storage.read()), QStringLiteral("tok"));
  EXPECT_EQ(secrets.values().value(kAuthTokenKey), "tok");
}

TEST_F(SecureTokenStorageTest, ALegacyPreferencesCopyIsReadAndRemovedAtTheNextSave) {
  preferences.setString(kAuthTokenKey, QStringLiteral("old"));
  SecureTokenStorage storage(secrets, preferences);
  EXPECT_EQ(runTask(storage.read()), QStringLiteral("old"));
  runTask(storage.save(QStringLiteral("new")));
  EXPECT_FALSE(preferences.contains(kAuthTokenKey));
  SecureTokenStorage restarted(secrets, preferences);
  EXPECT_EQ(runTask(restarted.read()), QStringLiteral("new"));
}

TEST_F(SecureTokenStorageTest, AFailingSecureStoreKeepsTheTokenInMemoryOnly) {
  secrets.setFailing(true);
  SecureTokenStorage storage(secrets, preferences);
  runTask(storage.save(QStringLiteral("tok")));
  EXPECT_EQ(runTask(storage.read()), QStringLiteral("tok"));
  EXPECT_FALSE(preferences.contains(kAuthTokenKey)) << "never written to the preferences";
  secrets.setFailing(false);
  SecureTokenStorage restarted(secrets, preferences);
  EXPECT_EQ(runTask(restarted.read()), std::nullopt) << "after a restart";
}

} // namespace
} // namespace ostrel
