/*
 * Checks the version gate that can block the start, the update button's flow, the delayed
 * background check and the server notice that is shown once. Remote config enters as JSON text in
 * the preferences and takes effect when RemoteConfigStore loads it, so the fixtures write first
 * and load after. The version reader, the updater, the launcher and the notice's callbacks are all
 * passed in, which lets the tests make each of them fail and record what was called.
 */
#include "app/update/force_update.h"

#include "platform/updater.h"
#include "platform/url_launcher.h"
#include "shared/utils/public_web.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <chrono>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;

QCoro::Task<QString> installed() {
  co_return QStringLiteral("1.4.0+57");
}

// The co_return after the throw is never reached but makes this a coroutine. The exception is
// therefore kept in the task and appears when it is awaited, not when the function is called.
QCoro::Task<QString> unreadable() {
  throw std::runtime_error("no version resource");
  co_return QString();
}

class GateTest : public ::testing::Test {
protected:
  // Each call overwrites the stored config and loads it again, so one test can try several configs
  // in a row.
  bool gated(const Json &config, std::function<QCoro::Task<QString>()> version = &installed) {
    preferences.setString(kRemoteConfigKey, QString::fromStdString(config.dump()));
    runTask(store.load());
    return runTask(forceUpdateRequired(store, std::move(version)));
  }

  MemoryPreferences preferences;
  RemoteConfigStore store{preferences};
};

TEST_F(GateTest, TheInstalledVersionAgainstTheMinimum) {
  // Against the installed 1.4.0+57: a minimum without a build number is met by any build of 1.4.0,
  // +60 is above +57, 1.5 is above 1.4 although it has fewer parts, and 1.4.x cannot be read as a
  // version and so blocks nobody.
  const QList<std::pair<const char *, bool>> cases{
      {"1.4.0", false}, {"1.4.0+60", true}, {"1.5", true}, {"1.3.9", false}, {"1.4.x", false}};
  for (const auto &[minimum, below] : cases) {
    SCOPED_TRACE(minimum);
    EXPECT_EQ(gated(Json{{"min_supported_version_windows", minimum}}), below);
  }
}

TEST_F(GateTest, TheGeneralMinimumCountsWhenTheWindowsOneIsAbsentOrEmpty) {
  EXPECT_TRUE(gated(Json{{"min_supported_version", "2.0"}}));
  EXPECT_TRUE(gated(Json{{"min_supported_version_windows", ""}, {"min_supported_version", "2.0"}}));
  // The Windows minimum wins even when it is the lower one: 1.4.0 passes 1.0, and the general 2.0
  // is not looked at.
  EXPECT_FALSE(gated(Json{{"min_supported_version_windows", "1.0"}, {"min_supported_version", "2.0"}}));
  EXPECT_FALSE(gated(Json::object()));
  // The same minimum blocked the start in the first check, so the false comes from the failed read
  // alone.
  EXPECT_FALSE(gated(Json{{"min_supported_version", "2.0"}}, &unreadable))
      << "a failed read lets the app start";
}

class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override { UrlLauncher::setInstance(&launcher); }
  // The instance points at a member of this fixture, so it is reset before that member is
  // destroyed.
  void TearDown() override { UrlLauncher::setInstance(nullptr); }

  FakeUpdater updater;
  FakeUrlLauncher launcher;
};

TEST_F(UpdaterTest, TheUpdateButtonAsksTheUpdaterAndFallsBackToTheDownloadPage) {
  EXPECT_EQ(updateFeedUrl().toString(), publicWebAddress() + QStringLiteral("/download/appcast-windows.xml"));
  openForceUpdateFlow(updater, launcher);
  // The order matters: the feed address has to be set before the check that uses it.
  EXPECT_EQ(updater.calls(), (QList<QString>{QStringLiteral("feed ") + updateFeedUrl().toString(), "check"}));
  EXPECT_TRUE(launcher.opened().isEmpty());

  updater.setFailure(QStringLiteral("no updater"));
  openForceUpdateFlow(updater, launcher);
  EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl(publicWebAddress() + QStringLiteral("/#download"))});
}

TEST_F(UpdaterTest, TheBackgroundCheckRunsOnceAfterItsDelayAndSwallowsFailures) {
  checkForDesktopUpdates(updater, 30ms);
  EXPECT_TRUE(updater.calls().isEmpty()) << "not at once";
  // Two calls are expected from one run, the feed address and then the check.
  ASSERT_TRUE(test::waitUntil([&] { return updater.calls().size() == 2; }));
  EXPECT_EQ(updater.calls().last(), QStringLiteral("background check"));
  // More than twice the 30 ms delay, so a repeating timer would have added calls by now.
  QTest::qWait(80);
  EXPECT_EQ(updater.calls().size(), 2) << "never repeated";

  FakeUpdater failing;
  failing.setFailure(QStringLiteral("offline"));
  checkForDesktopUpdates(failing, 1ms);
  ASSERT_TRUE(test::waitUntil([&] { return !failing.calls().isEmpty(); }));
}

TEST(DownloadPageUpdater, ItsForegroundCheckOpensTheSitesDownloadPage) {
  FakeUrlLauncher launcher;
  DownloadPageUpdater updater(launcher);
  EXPECT_THROW(updater.checkForUpdates(), UpdaterError) << "no feed yet";
  // The page is derived from the feed address: scheme and host stay, the path gives way to the
  // root with the #download fragment.
  updater.setFeedUrl(QUrl(QStringLiteral("https://ostrel.example/download/appcast-windows.xml")));
  updater.checkForUpdatesInBackground();
  EXPECT_TRUE(launcher.opened().isEmpty()) << "the background check does nothing";
  updater.checkForUpdates();
  EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl(QStringLiteral("https://ostrel.example/#download"))});
  // The launcher now reports that nothing opened the address, and that must come out as an error
  // instead of passing silently.
  launcher.setHandled(false);
  EXPECT_THROW(updater.checkForUpdates(), UpdaterError) << "not handled";
}

class ForcePushTest : public ::testing::Test {
protected:
  void SetUp() override {
    preferences.setString(
        kRemoteConfigKey,
        QStringLiteral(R"({"force_push":{"id":"n1","body":"Текст","url":"https://x.example"}})"));
    runTask(store.load());
  }
  // The callbacks capture the fixture, so the parts are valid only while the test runs. With 1 ms
  // between 5 polls, a navigator that never gets ready is given up after a few milliseconds.
  ForcePushParts parts() {
    return ForcePushParts{.config = store,
                          .preferences = preferences,
                          .navigatorReady = [this] { return ready; },
                          .show =
                              [this](const RemoteForcePush &notice) {
                                // Records whether the id was already stored at the moment of
                                // showing. "n1 stored" thus proves that storing comes first, so a
                                // crash during the notice cannot bring it back at every start.
                                shown << notice.id + (preferences.getString(kForcePushSeenKey) == notice.id
                                                          ? QStringLiteral(" stored")
                                                          : QString());
                              },
                          .poll = 1ms,
                          .polls = 5};
  }

  MemoryPreferences preferences;
  RemoteConfigStore store{preferences};
  bool ready = true;
  QStringList shown;
};

TEST_F(ForcePushTest, ShownOncePerIdWithItsIdStoredFirst) {
  runTask(showForcePushOnce(parts()));
  EXPECT_EQ(shown, QStringList{"n1 stored"});
  // A new config store over the same preferences stands for a restart: the notice is still in the
  // config, and only the stored id holds it back.
  RemoteConfigStore restarted(preferences);
  runTask(restarted.load());
  ForcePushParts again = parts();
  // Only the config is exchanged. The callbacks are those of the fixture, so a second showing
  // would land in the same list.
  runTask(showForcePushOnce(ForcePushParts{.config = restarted,
                                           .preferences = preferences,
                                           .navigatorReady = again.navigatorReady,
                                           .show = again.show,
                                           .poll = 1ms,
                                           .polls = 5}));
  EXPECT_EQ(shown.size(), 1) << "not again after a restart";
}

TEST_F(ForcePushTest, WithoutANavigatorInTimeTheNoticeIsLost) {
  ready = false;
  runTask(showForcePushOnce(parts()));
  EXPECT_TRUE(shown.isEmpty());
  // The id is stored although nothing was shown, so the later call with a ready navigator finds n1
  // already seen and stays quiet.
  EXPECT_EQ(preferences.getString(kForcePushSeenKey), QStringLiteral("n1"));
  ready = true;
  runTask(showForcePushOnce(parts()));
  EXPECT_TRUE(shown.isEmpty()) << "it counts as shown";
}

} // namespace
} // namespace ostrel
