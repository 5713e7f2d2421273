#include "app/kit/once_per_turn.h"

#include "app/kit/turn_queue.h"

namespace ostrel {

OncePerTurn::OncePerTurn(QObject *context, std::function<void()> action)
    : m_context(context), m_action(std::move(action)) {}

void OncePerTurn::request() {
  if (m_pending)
    return;
  m_pending = true;
  // In a turn of its own, as the other screens' reloads; when the context goes first, the call
  // goes with it.
  TurnQueue::instance().run(m_context, [this] {
    // Cleared before the action, so that what it starts may ask again.
    m_pending = false;
    m_action();
  });
}

} // namespace ostrel
