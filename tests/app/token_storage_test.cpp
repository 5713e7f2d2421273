/*
 * Checks where the auth token lives after each save, read and clear, using an in-memory secret
 * store that can be made to fail and in-memory preferences. The secure store is the token's home;
 * a copy in the preferences is a legacy one that a read moves over. A second storage object built
 * on the same two stores plays the part of a restart, since it knows nothing the first one held in
 * memory.
 */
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

TEST_F(SecureTokenStorageTest, ALegacyPreferencesCopyIsMovedIntoTheSecureStoreWhenRead) {
  preferences.setString(kAuthTokenKey, QStringLiteral("old"));
  SecureTokenStorage storage(secrets, preferences);
  EXPECT_EQ(runTask(storage.read()), QStringLiteral("old"));
  EXPECT_FALSE(preferences.contains(kAuthTokenKey)) << "not left in the clear until the next save";
  EXPECT_EQ(secrets.values().value(kAuthTokenKey), "old");
  // The preferences copy is gone by now, so this read can only be answered by the secure store.
  SecureTokenStorage restarted(secrets, preferences);
  EXPECT_EQ(runTask(restarted.read()), QStringLiteral("old"));
}

TEST_F(SecureTokenStorageTest, ALegacyCopyStaysWhileTheSecureStoreFails) {
  preferences.setString(kAuthTokenKey, QStringLiteral("old"));
  // The move cannot finish, so the legacy copy must not be deleted: it is the only one that would
  // survive a restart.
  secrets.setFailing(true);
  SecureTokenStorage storage(secrets, preferences);
  EXPECT_EQ(runTask(storage.read()), QStringLiteral("old"));
  EXPECT_EQ(preferences.getString(kAuthTokenKey), QStringLiteral("old"));
  // Clearing removes the legacy copy and the token held in memory even while the secure store
  // fails; otherwise the next read would bring it back.
  runTask(storage.clear());
  EXPECT_FALSE(preferences.contains(kAuthTokenKey));
  EXPECT_EQ(runTask(storage.read()), std::nullopt);
}

TEST_F(SecureTokenStorageTest, AFailingSecureStoreKeepsTheTokenInMemoryOnly) {
  secrets.setFailing(true);
  SecureTokenStorage storage(secrets, preferences);
  runTask(storage.save(QStringLiteral("tok")));
  EXPECT_EQ(runTask(storage.read()), QStringLiteral("tok"));
  EXPECT_FALSE(preferences.contains(kAuthTokenKey)) << "never written to the preferences";
  // The store works again before the restart, so the empty result means that the token was never
  // written, not that reading failed.
  secrets.setFailing(false);
  SecureTokenStorage restarted(secrets, preferences);
  EXPECT_EQ(runTask(restarted.read()), std::nullopt) << "after a restart";
}

} // namespace
} // namespace ostrel
