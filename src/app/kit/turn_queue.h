#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>

namespace ostrel {

// Runs the screens' reloads one per turn of the event loop, in the order they were asked for: the
// reloads that one write's changes start (each screen's own, coalesced as the screen likes) come
// due together and would otherwise run back to back in one turn, the window unanswered meanwhile.
// A timer serves each, so that the timers due meanwhile (the window's input and frames) run first.
class TurnQueue : public QObject {
  Q_OBJECT

public:
  static TurnQueue &instance();

  // Runs `action` in a turn of its own, unless `context` is gone by then.
  void run(QObject *context, std::function<void()> action);

private:
  TurnQueue();
  void runNext();

  std::deque<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
  QTimer m_next;
};

} // namespace ostrel
