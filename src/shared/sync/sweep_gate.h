#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace ostrel {

// A one-shot completion signal: `completed` is emitted once, by the first
// call of complete. Its owner drops it before completing it, so nobody
// starts waiting for one that has already completed.
class CompletionSignal : public QObject {
  Q_OBJECT

public:
  void complete();

signals:
  void completed();

private:
  bool m_completed = false;
};

// Runs one asynchronous job so that its runs never overlap: a trigger that
// arrives during a run is folded into exactly one further run after it.
class SweepGate {
public:
  using Sweep = std::function<QCoro::Task<>()>;

  explicit SweepGate(Sweep sweep);
  // A run in progress finishes, but the job never runs again.
  ~SweepGate();
  SweepGate(const SweepGate &) = delete;
  SweepGate &operator=(const SweepGate &) = delete;

  // Requests a run and returns at once; a new loop's first run proceeds up
  // to its first suspension before this returns. A failing run ends the
  // loop and is logged; the next trigger starts a new loop.
  void trigger();
  // Waits until no run loop is in progress (at once when none is).
  QCoro::Task<> idle();
  bool running() const;

private:
  struct State;
  static QCoro::Task<> runLoop(std::shared_ptr<State> state);
  static void endLoop(State &state);

  // Shared with the loop and the waiters, so that they never touch a gate
  // that is gone.
  std::shared_ptr<State> m_state;
};

} // namespace ostrel
