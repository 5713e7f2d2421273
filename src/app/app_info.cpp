/*
 * Gathers what the app reports about itself. The version is read from the Qt application object
 * and cleaned of a trailing "+", then joined with the device id from the preferences, so the
 * application version must be set before it is asked for.
 */
#include "app/app_info.h"

#include "app/local/local_mode.h"

#include <QCoreApplication>

namespace ostrel {

// A missing section is empty: "3.0.0" comes back unchanged, and "3.0.0+638+x" gives "3.0.0+638".
QString appVersionFromProductVersion(const QString &productVersion) {
  const QString version = productVersion.section(QLatin1Char('+'), 0, 0);
  const QString build = productVersion.section(QLatin1Char('+'), 1, 1);
  return build.isEmpty() ? version : version + QLatin1Char('+') + build;
}

QCoro::Task<QString> installedAppVersion() {
  co_return appVersionFromProductVersion(QCoreApplication::applicationVersion());
}

QCoro::Task<AppInfo> getAppInfo(Preferences &preferences) {
  // Awaited before the braces: GCC mishandles the temporaries of a co_await inside an
  // aggregate's initializer.
  const QString version = co_await installedAppVersion();
  co_return AppInfo{.device_id = LocalMode::ensureDeviceId(preferences),
                    .bundle_id = kAppBundleId,
                    .platform = kAppPlatform,
                    .app_version = version};
}

QCoro::Task<AppInfo> getAppInfo() {
  AppInfo info = co_await getAppInfo(Preferences::instance());
  co_return info;
}

} // namespace ostrel
