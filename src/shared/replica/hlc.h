#pragma once

#include "platform/clock.h"

#include <QString>
#include <QtGlobal>

namespace ostrel {

// A hybrid-logical-clock stamp: wall milliseconds and a counter that orders
// stamps within (or behind) one millisecond.
struct HlcStamp {
  qint64 ms = 0;
  qint64 counter = 0;

  bool operator==(const HlcStamp &) const = default;
};

// A stamp extended with the writing device: the version by which rows merge.
struct HlcVersion {
  qint64 ms = 0;
  qint64 counter = 0;
  QString deviceId;

  HlcStamp stamp() const { return {ms, counter}; }
  bool operator==(const HlcVersion &) const = default;
};

// -1, 0 or 1: milliseconds first, then the counter.
int compareHlc(const HlcStamp &a, const HlcStamp &b);
// -1, 0 or 1: the stamps, then the device ids by UTF-16 code unit (a proper
// prefix first), which matches SQLite's binary ordering of device ids.
int compareHlcVersion(const HlcVersion &a, const HlcVersion &b);

// One replica's clock. Its state lives only in memory: a new clock starts
// before any time and catches up with the wall clock at its first call.
class HlcClock {
public:
  // The clock keeps a reference to `clock`, which must outlive it.
  explicit HlcClock(const Clock &clock = Clock::system());

  // The next stamp of a local change; never behind any stamp given before.
  HlcStamp tick();
  // Merges a stamp appended or received by the replica; returns the new state.
  HlcStamp observe(HlcStamp remote);

  // The last stamp handed out or merged; (-1, 0) before the first call.
  HlcStamp state() const { return {m_lastMs, m_counter}; }

private:
  const Clock &m_clock;
  qint64 m_lastMs = -1;
  qint64 m_counter = 0;
};

} // namespace ostrel
