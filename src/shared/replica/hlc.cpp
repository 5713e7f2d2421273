#include "shared/replica/hlc.h"

#include <algorithm>

namespace ostrel {
namespace {

int sign(qint64 a, qint64 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int compareHlc(const HlcStamp &a, const HlcStamp &b) {
  if (a.ms != b.ms)
    return sign(a.ms, b.ms);
  return sign(a.counter, b.counter);
}

int compareHlcVersion(const HlcVersion &a, const HlcVersion &b) {
  if (const int byStamp = compareHlc(a.stamp(), b.stamp()); byStamp != 0)
    return byStamp;
  // QString::compare is case-sensitive by UTF-16 code unit, shorter prefix first.
  const int byDevice = QString::compare(a.deviceId, b.deviceId, Qt::CaseSensitive);
  return byDevice < 0 ? -1 : (byDevice > 0 ? 1 : 0);
}

HlcClock::HlcClock(const Clock &clock) : m_clock(clock) {}

HlcStamp HlcClock::tick() {
  const qint64 now = m_clock.nowMs();
  if (now > m_lastMs) {
    m_lastMs = now;
    m_counter = 0;
  } else {
    // Same millisecond or the wall clock went back: stay on the last
    // milliseconds so that stamps never go backwards.
    ++m_counter;
  }
  return state();
}

HlcStamp HlcClock::observe(HlcStamp remote) {
  const qint64 now = m_clock.nowMs();
  const qint64 ms = std::max({m_lastMs, now, remote.ms});
  qint64 counter = ms == m_lastMs ? m_counter : 0;
  if (ms == remote.ms)
    counter = std::max(counter, remote.counter);
  m_lastMs = ms;
  m_counter = counter + 1;
  return state();
}

} // namespace ostrel
