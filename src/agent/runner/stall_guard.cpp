/*
 * Keeps the time of the last sign of life and compares it with the limits on a timer. `m_fired` is
 * a one-way switch set by firing and by `stop` alike; after it, signs and checks do nothing.
 */
#include "agent/runner/stall_guard.h"

#include "agent/runner/failure_patterns.h"

namespace ostrel {

StallGuard::StallGuard(OnStall onStall, StallLimits limits, const Clock &clock)
    : m_onStall(std::move(onStall)), m_limits(limits), m_clock(clock), m_lastSignMs(clock.nowMs()) {
  connect(&m_timer, &QTimer::timeout, this, &StallGuard::check);
}

void StallGuard::start() {
  // A short silence limit tightens the pace: 3 s gives a check every second, while 10 min keeps
  // the 10 s tick.
  m_timer.start(std::min(m_limits.tick, m_limits.silence / 3));
}

void StallGuard::stop() {
  m_fired = true;
  m_timer.stop();
}

void StallGuard::touch() {
  if (!m_fired)
    m_lastSignMs = m_clock.nowMs();
}

void StallGuard::networkWait() {
  if (m_fired)
    return;
  m_networkWaitSinceMs = m_clock.nowMs();
  m_lastSignMs = *m_networkWaitSinceMs;
}

void StallGuard::classify(const QString &text) {
  if (netWaitMarker().match(text).hasMatch())
    networkWait();
  else
    touch();
}

void StallGuard::check() {
  if (m_fired)
    return;
  const qint64 now = m_clock.nowMs();
  const qint64 silentMs = now - m_lastSignMs;
  if (silentMs <= m_limits.silence.count())
    return;
  // Both limits must run out: a network sign at minute 0 and plain output at minute 15 hold the
  // guard until minute 30, not 25.
  if (m_networkWaitSinceMs && now - *m_networkWaitSinceMs < m_limits.networkGrace.count())
    return;
  m_fired = true;
  m_timer.stop();
  const qint64 minutes = silentMs / std::chrono::milliseconds(std::chrono::minutes(1)).count();
  m_onStall(QStringLiteral("прогон молчал %1 мин — ни одного события прогресса").arg(minutes));
}

} // namespace ostrel
