#pragma once

#include "platform/preferences.h"

#include <QString>

namespace ostrel {

// The preference that keeps this device's id.
inline const QString kDeviceIdKey = QStringLiteral("ostrel.deviceId");

// The app's local mode; for now only this device's id.
class LocalMode {
public:
  LocalMode() = delete;

  // This device's id: the one kept in preferences, else a new one (8 lower-case hex digits)
  // stored there.
  static QString ensureDeviceId(Preferences &preferences);
};

} // namespace ostrel
