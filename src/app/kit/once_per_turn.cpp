#include "app/kit/once_per_turn.h"

#include <QMetaObject>

namespace ostrel {

OncePerTurn::OncePerTurn(QObject *context, std::function<void()> action)
    : m_context(context), m_action(std::move(action)) {}

void OncePerTurn::request() {
  if (m_pending)
    return;
  m_pending = true;
  // Queued to the context: when it goes first, the call goes with it.
  QMetaObject::invokeMethod(
      m_context,
      [this] {
        // Cleared before the action, so that what it starts may ask again.
        m_pending = false;
        m_action();
      },
      Qt::QueuedConnection);
}

} // namespace ostrel
