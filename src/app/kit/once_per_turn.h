#pragma once

#include <QObject>

#include <functional>

namespace ostrel {

// Runs an action once in a later turn of the event loop however often it was asked for before
// that turn: a screen that follows the replica reloads once for a write of many changes, whose
// events all arrive in one turn, instead of once per change. Nothing runs once `context` is gone.
class OncePerTurn {
public:
  OncePerTurn(QObject *context, std::function<void()> action);

  // Asks for the action; a request while one is pending adds nothing.
  void request();
  bool pending() const { return m_pending; }

private:
  QObject *m_context;
  std::function<void()> m_action;
  bool m_pending = false;
};

} // namespace ostrel
