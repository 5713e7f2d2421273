/*
 * Checks how the app info is put together: a device id made on first use and then read back from
 * the preferences, fixed app and platform names, and a version taken from QCoreApplication. That
 * version is process-wide state, so the fixture saves it before a test and puts it back
 * afterwards. The functions under test are coroutines, which runTask drives to their result.
 */
#include "app/app_info.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

namespace ostrel {
namespace {

using test::runTask;

const QString kDeviceIdKey = QStringLiteral("ostrel.deviceId");

// Sets the application's version for one test and gives the old one back.
class AppInfoTest : public ::testing::Test {
protected:
  void SetUp() override { m_version = QCoreApplication::applicationVersion(); }
  void TearDown() override { QCoreApplication::setApplicationVersion(m_version); }

  MemoryPreferences preferences;

private:
  QString m_version;
};

TEST_F(AppInfoTest, TheDeviceIdIsMadeOnceAndKeptInThePreferences) {
  const AppInfo first = runTask(getAppInfo(preferences));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(first.device_id).hasMatch())
      << first.device_id.toStdString();
  EXPECT_EQ(preferences.getString(kDeviceIdKey), first.device_id);
  // A second call on the same preferences must find the stored id, as a newly made one would
  // differ.
  EXPECT_EQ(runTask(getAppInfo(preferences)).device_id, first.device_id);

  MemoryPreferences stored;
  stored.setString(kDeviceIdKey, QStringLiteral("0badf00d"));
  EXPECT_EQ(runTask(getAppInfo(stored)).device_id, QStringLiteral("0badf00d"));
}

TEST_F(AppInfoTest, ItNamesTheAppAndItsPlatformAndTheApplicationsVersion) {
  QCoreApplication::setApplicationVersion(QStringLiteral("3.0.0+638"));
  const AppInfo info = runTask(getAppInfo(preferences));
  EXPECT_EQ(info.bundle_id, QStringLiteral("ostrel"));
  EXPECT_EQ(info.platform, QStringLiteral("windows"));
  EXPECT_EQ(info.app_version, QStringLiteral("3.0.0+638"));
}

TEST_F(AppInfoTest, TheVersionCarriesTheBuildNumberOnlyWhenThereIsOne) {
  // A plus sign with nothing after it is dropped, so "3.0.0+" gives "3.0.0". An unset version
  // stays empty and gains no placeholder.
  const std::pair<QString, QString> cases[] = {{QStringLiteral("3.0.0+638"), QStringLiteral("3.0.0+638")},
                                               {QStringLiteral("3.0.0+"), QStringLiteral("3.0.0")},
                                               {QStringLiteral("3.0.0"), QStringLiteral("3.0.0")},
                                               {QString(), QString()}};
  for (const auto &[product, version] : cases) {
    QCoreApplication::setApplicationVersion(product);
    EXPECT_EQ(runTask(installedAppVersion()), version) << product.toStdString();
  }
}

} // namespace
} // namespace ostrel
