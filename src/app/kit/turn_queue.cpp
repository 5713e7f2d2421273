#include "app/kit/turn_queue.h"

namespace ostrel {

TurnQueue &TurnQueue::instance() {
  static TurnQueue queue;
  return queue;
}

TurnQueue::TurnQueue() {
  m_next.setSingleShot(true);
  m_next.setInterval(0);
  m_next.setTimerType(Qt::PreciseTimer);
  connect(&m_next, &QTimer::timeout, this, &TurnQueue::runNext);
}

void TurnQueue::run(QObject *context, std::function<void()> action) {
  m_waiting.emplace_back(context, std::move(action));
  if (!m_next.isActive())
    m_next.start();
}

void TurnQueue::runNext() {
  while (!m_waiting.empty()) {
    auto [context, action] = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (!context)
      continue;
    action();
    // Started after the action, so that the timers that fell due during it come first.
    if (!m_waiting.empty() && !m_next.isActive())
      m_next.start();
    return;
  }
}

} // namespace ostrel
