#pragma once

#include "platform/preferences.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace ostrel {

// How the app names itself to the service: the product word and the platform peers expect.
inline const QString kAppBundleId = QStringLiteral("ostrel");
inline const QString kAppPlatform = QStringLiteral("windows");
// The organisation the app names itself under: its settings and data folders are named after it.
inline const QString kAppOrganization = QStringLiteral("Ostrel");

// The installed version from a product version "3.0.0+638": the version, then "+" and the
// build number when there is one ("3.0.0+" gives "3.0.0").
QString appVersionFromProductVersion(const QString &productVersion);

// The installed version of this app (the application's version as the host gives it).
QCoro::Task<QString> installedAppVersion();

// What the app tells the service about itself at sign-in; the device id is ensured in
// preferences.
QCoro::Task<AppInfo> getAppInfo(Preferences &preferences);
// The same over the app's own preferences.
QCoro::Task<AppInfo> getAppInfo();

} // namespace ostrel
