/*
 * Checks that the system clock reports wall time in milliseconds and that a manual clock stands
 * still until advanced or set.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace ostrel {
namespace {

TEST(Clock, SystemClockFollowsTheWallClock) {
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const qint64 now = Clock::system().nowMs();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(1000);
  EXPECT_EQ(clock.nowMs(), 1000);
  clock.advance(5);
  EXPECT_EQ(clock.nowMs(), 1005);
  // Setting is absolute and may go backwards, here from 1005 to 10.
  clock.set(10);
  EXPECT_EQ(clock.nowMs(), 10);
}

} // namespace
} // namespace ostrel
