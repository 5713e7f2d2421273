#include "app/local/local_mode.h"

#include <QRandomGenerator>

namespace ostrel {
namespace {

constexpr int kDeviceIdLength = 8;

QString newDeviceId() {
  static const QLatin1String digits("0123456789abcdef");
  QString id;
  id.reserve(kDeviceIdLength);
  for (int i = 0; i < kDeviceIdLength; ++i)
    id.append(QLatin1Char(digits[QRandomGenerator::global()->bounded(int(digits.size()))]));
  return id;
}

} // namespace

QString LocalMode::ensureDeviceId(Preferences &preferences) {
  if (const std::optional<QString> stored = preferences.getString(kDeviceIdKey))
    return *stored;
  const QString id = newDeviceId();
  preferences.setString(kDeviceIdKey, id);
  return id;
}

} // namespace ostrel
