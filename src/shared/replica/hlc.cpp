#include "shared/replica/hlc.h"

#include <algorithm>
#include <limits>

namespace ostrel {
namespace {

int sign(qint64 a, qint64 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The stamp right after ms:counter. A counter at its maximum (a hostile or broken peer's stamp)
// carries into the milliseconds instead of overflowing; at the very end of both the clock stays.
HlcStamp successor(qint64 ms, qint64 counter) {
  constexpr qint64 last = std::numeric_limits<qint64>::max();
  if (counter < last)
    return {ms, counter + 1};
  if (ms < last)
    return {ms + 1, 0};
  return {ms, counter};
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
    const HlcStamp next = successor(m_lastMs, m_counter);
    m_lastMs = next.ms;
    m_counter = next.counter;
  }
  return state();
}

HlcStamp HlcClock::observe(HlcStamp remote) {
  const qint64 now = m_clock.nowMs();
  const qint64 ms = std::max({m_lastMs, now, remote.ms});
  qint64 counter = ms == m_lastMs ? m_counter : 0;
  if (ms == remote.ms)
    counter = std::max(counter, remote.counter);
  const HlcStamp next = successor(ms, counter);
  m_lastMs = next.ms;
  m_counter = next.counter;
  return state();
}

} // namespace ostrel
