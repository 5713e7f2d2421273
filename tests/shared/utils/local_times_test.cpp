// Local times read with the zone's settings taken once must equal Qt's own local time of each
// instant: the same wall clock and offset, around changes to and from summer time, before the
// epoch and far after it, in zones a whole hour, half an hour and not at all from UTC.
#include "shared/utils/local_times.h"

#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <QDate>

namespace ostrel::test {
namespace {

constexpr qint64 hourMs = 3'600'000;

qint64 utcMs(int year, int month, int day, int hour, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toMSecsSinceEpoch();
}

struct Zone {
  const char *name;
  // An instant in summer and its offset, to tell a known zone from a missing one.
  qint64 summerMs;
  int summerOffset;
  // The instants at which its clocks change.
  std::vector<qint64> changes;
};

const Zone zones[] = {
    {"UTC", utcMs(2026, 7, 1, 12), 0, {}},
    {"Europe/Berlin", utcMs(2026, 7, 1, 12), 7200, {utcMs(2026, 3, 29, 1), utcMs(2026, 10, 25, 1)}},
    {"America/New_York", utcMs(2026, 7, 1, 12), -4 * 3600, {utcMs(2026, 3, 8, 7), utcMs(2026, 11, 1, 6)}},
    {"Asia/Kolkata", utcMs(2026, 7, 1, 12), 19800, {}},
    {"Australia/Lord_Howe",
     utcMs(2026, 1, 1, 12),
     11 * 3600,
     {utcMs(2026, 4, 4, 15), utcMs(2026, 10, 3, 15, 30)}},
};

std::vector<qint64> instantsOf(const Zone &zone) {
  std::vector<qint64> instants{zone.summerMs,
                               0,
                               -1,
                               -999,
                               -1000,
                               -1001,
                               utcMs(1969, 12, 31, 23, 59),
                               utcMs(1901, 6, 1, 0),
                               utcMs(2038, 1, 19, 3, 14),
                               utcMs(2100, 7, 1, 0),
                               utcMs(9999, 12, 31, 23, 59)};
  for (const qint64 change : zone.changes) {
    for (const qint64 delta : {-hourMs, -1LL, 0LL, 1LL, hourMs})
      instants.push_back(change + delta);
  }
  return instants;
}

TEST(LocalTimesTest, EachInstantHasQtsLocalWallClockAndOffset) {
  for (const Zone &zone : zones) {
    SCOPED_TRACE(zone.name);
    const ScopedTimeZone scoped(zone.name);
    ASSERT_EQ(QDateTime::fromMSecsSinceEpoch(zone.summerMs).offsetFromUtc(), zone.summerOffset)
        << "the zone is not installed";
    const LocalTimes localTimes;
    for (const qint64 ms : instantsOf(zone)) {
      SCOPED_TRACE(ms);
      const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms);
      const QDateTime local = localTimes.at(ms);
      EXPECT_EQ(local.toMSecsSinceEpoch(), ms);
      EXPECT_EQ(local.date(), expected.date());
      EXPECT_EQ(local.time(), expected.time());
      EXPECT_EQ(local.offsetFromUtc(), expected.offsetFromUtc());
      EXPECT_EQ(local.toLocalTime().toString(Qt::ISODateWithMs), expected.toString(Qt::ISODateWithMs));
    }
  }
}

} // namespace
} // namespace ostrel::test
