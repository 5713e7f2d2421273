#include "shared/utils/local_times.h"

#include <ctime>

namespace ostrel {
namespace {

// Whole seconds at or before the instant, also before the epoch.
time_t secondsOf(qint64 ms) {
  return time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
}

} // namespace

LocalTimes::LocalTimes() {
  tzset();
}

QDateTime LocalTimes::at(qint64 msSinceEpoch) const {
  const time_t seconds = secondsOf(msSinceEpoch);
  tm local{};
  // localtime_r keeps to the settings tzset read; a value it cannot convert is left to Qt.
  if (!localtime_r(&seconds, &local))
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

} // namespace ostrel
