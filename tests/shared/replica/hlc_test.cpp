/*
 * Drives HlcClock with a hand-set wall clock and checks the stamps it gives, then checks the order
 * of stamps and versions. A stamp is a millisecond and a counter; tick() makes one for a local
 * event and observe() merges one from elsewhere. Both move the clock's state, so the order of
 * calls within a test matters. The state does not go backwards, even when the wall clock does.
 */
#include "shared/replica/hlc.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel {

// Beside HlcStamp so that failure messages find it.
static std::ostream &operator<<(std::ostream &out, const HlcStamp &stamp) {
  return out << "(" << stamp.ms << ", " << stamp.counter << ")";
}

namespace {

constexpr qint64 startMs = 1'700'000'000'000;
constexpr qint64 tenSecondsMs = 10'000;

TEST(HlcClockTick, StartsAtTheWallClockAndCountsWithinOneMillisecond) {
  ManualClock wall(startMs);
  HlcClock clock(wall);
  // The initial state lies below any real time, so the first tick takes the wall clock's
  // millisecond with counter 0.
  EXPECT_EQ(clock.state(), (HlcStamp{-1, 0}));
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs, 0}));
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs, 1}));
  wall.advance(1);
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs + 1, 0}));
}

TEST(HlcClockTick, HoldsTheLastMillisecondsWhileTheWallClockIsBehind) {
  ManualClock wall(startMs);
  HlcClock clock(wall);
  clock.tick();
  wall.set(startMs - 5000);
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs, 1}));
  wall.set(startMs);
  // The wall clock has only caught up with the state, not passed it, so the counter goes on; it
  // resets one millisecond later.
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs, 2}));
  wall.set(startMs + 1);
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs + 1, 0}));
}

TEST(HlcClockObserve, StampAheadOfTheWallClockIsFollowedUntilTheWallClockPassesIt) {
  ManualClock wall(startMs);
  HlcClock clock(wall);
  clock.tick();
  const HlcStamp remote{startMs + tenSecondsMs, 4};
  // The remote millisecond is the greatest of the three, so it is adopted with the remote counter
  // plus one: 4 becomes 5.
  EXPECT_EQ(clock.observe(remote), (HlcStamp{remote.ms, 5}));
  EXPECT_EQ(clock.tick(), (HlcStamp{remote.ms, 6}));
  wall.advance(tenSecondsMs);
  EXPECT_EQ(clock.tick(), (HlcStamp{remote.ms, 7}));
  wall.advance(1);
  EXPECT_EQ(clock.tick(), (HlcStamp{remote.ms + 1, 0}));
}

TEST(HlcClockObserve, OldStampWhileTheWallClockIsAheadGivesCounterOne) {
  ManualClock wall(startMs);
  HlcClock clock(wall);
  clock.tick();
  clock.tick();
  wall.advance(tenSecondsMs);
  // The wall clock is ahead of both the state and the remote stamp, so the remote counter 9 plays
  // no part. Observing then starts at counter 1, where a tick would start at 0.
  EXPECT_EQ(clock.observe({startMs - tenSecondsMs, 9}), (HlcStamp{startMs + tenSecondsMs, 1}));
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs + tenSecondsMs, 2}));
}

TEST(HlcClockObserve, FreshClockObservingAnOldStampStartsAtNowWithCounterOne) {
  ManualClock wall(startMs);
  HlcClock clock(wall);
  EXPECT_EQ(clock.observe({startMs - 1, 3}), (HlcStamp{startMs, 1}));
}

TEST(HlcClockObserve, StampEqualToTheStateTakesTheGreaterCounterPlusOne) {
  struct Case {
    qint64 localTicks;
    qint64 remoteCounter;
    qint64 expectedCounter;
  };
  // Three ticks leave the local counter at 2, so against remote 1 the result is 2 + 1 = 3. One
  // tick leaves 0, so remote 5 wins and gives 6. In the last case both counters are 1, which gives
  // 2.
  for (const Case &c : {Case{3, 1, 3}, Case{1, 5, 6}, Case{2, 1, 2}}) {
    ManualClock wall(startMs);
    HlcClock clock(wall);
    for (qint64 i = 0; i < c.localTicks; ++i)
      clock.tick();
    // The local state is (startMs, localTicks - 1).
    EXPECT_EQ(clock.observe({startMs, c.remoteCounter}), (HlcStamp{startMs, c.expectedCounter}))
        << "local ticks " << c.localTicks << ", remote counter " << c.remoteCounter;
  }
}

TEST(HlcClock, ACounterAtItsMaximumCarriesIntoTheMilliseconds) {
  constexpr qint64 last = std::numeric_limits<qint64>::max();
  ManualClock wall(startMs);
  HlcClock clock(wall);
  // The counter cannot grow past its maximum without signed overflow, so the next greater stamp is
  // the following millisecond with counter 0.
  EXPECT_EQ(clock.observe({startMs, last}), (HlcStamp{startMs + 1, 0}));
  EXPECT_EQ(clock.tick(), (HlcStamp{startMs + 1, 1}));

  HlcClock ticking(wall);
  // Observing last - 1 leaves the counter exactly at its maximum, so the carry happens in the tick
  // that follows.
  ticking.observe({startMs + tenSecondsMs, last - 1});
  EXPECT_EQ(ticking.tick(), (HlcStamp{startMs + tenSecondsMs + 1, 0}));
  EXPECT_EQ(ticking.observe({last, last}), (HlcStamp{last, last})); // nowhere left to go
}

TEST(CompareHlc, OrdersByMillisecondsThenCounter) {
  struct Case {
    HlcStamp a;
    HlcStamp b;
    int expected;
  };
  for (const Case &c : {Case{{1, 9}, {2, 0}, -1}, Case{{2, 0}, {1, 9}, 1}, Case{{5, 1}, {5, 2}, -1},
                        Case{{5, 2}, {5, 1}, 1}, Case{{5, 2}, {5, 2}, 0}, Case{{-1, 0}, {0, 0}, -1}}) {
    EXPECT_EQ(compareHlc(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(CompareHlcVersion, OrdersEqualStampsByDeviceIdCodeUnits) {
  struct Case {
    HlcVersion a;
    HlcVersion b;
    int expected;
  };
  // The two orders disagree here: by code point the emoji is greater, but its first code unit
  // 0xD83D is below 0xFF61, so by code units it sorts first.
  const QString highBmp = QStringLiteral("\uFF61");    // one code unit 0xFF61
  const QString astral = QStringLiteral("\U0001F600"); // code units 0xD83D 0xDE00
  // Device ids matter only between equal stamps: in the last two cases the counter or the
  // millisecond decides against the order of the ids. A prefix sorts before the longer id, and
  // upper case before lower.
  for (const Case &c : {
           Case{{5, 1, "0000000a"}, {5, 1, "0000000b"}, -1},
           Case{{5, 1, "0000000b"}, {5, 1, "0000000a"}, 1},
           Case{{5, 1, "0a1b2c3d"}, {5, 1, "0a1b2c3d"}, 0},
           Case{{5, 1, "abc"}, {5, 1, "abcd"}, -1},
           Case{{5, 1, "B"}, {5, 1, "a"}, -1},
           Case{{5, 1, astral}, {5, 1, highBmp}, -1},
           Case{{5, 2, "0"}, {5, 1, "f"}, 1},
           Case{{4, 9, "f"}, {5, 0, "0"}, -1},
       }) {
    EXPECT_EQ(compareHlcVersion(c.a, c.b), c.expected)
        << c.a.deviceId.toStdString() << " vs " << c.b.deviceId.toStdString();
  }
}

} // namespace
} // namespace ostrel
