/*
 * Runs a sweep in a detached loop and repeats it while triggers came in meanwhile. Gate, loop and
 * waiters share one state; its signal exists from trigger until endLoop, which wakes whoever
 * awaits idle.
 */
#include "shared/sync/sweep_gate.h"

#include "shared/utils/run_detached.h"

#include <QCoro/QCoroSignal>

namespace ostrel {

void CompletionSignal::complete() {
  if (m_completed)
    return;
  m_completed = true;
  emit completed();
}

struct SweepGate::State {
  Sweep sweep;
  bool running = false;
  bool again = false;
  std::shared_ptr<CompletionSignal> idleSignal;
};

SweepGate::SweepGate(Sweep sweep) : m_state(std::make_shared<State>()) {
  m_state->sweep = std::move(sweep);
}

SweepGate::~SweepGate() {
  // The job belongs to the gate's owner, which is going too.
  m_state->again = false;
  m_state->sweep = nullptr;
}

bool SweepGate::running() const {
  return m_state->running;
}

void SweepGate::trigger() {
  if (m_state->running) {
    m_state->again = true;
    return;
  }
  m_state->running = true;
  // Made before the loop starts: a sweep that never suspends reaches endLoop, which needs the
  // signal, inside runDetached.
  m_state->idleSignal = std::make_shared<CompletionSignal>();
  runDetached(runLoop(m_state), QStringLiteral("sweep"));
}

QCoro::Task<> SweepGate::runLoop(std::shared_ptr<State> state) {
  try {
    do {
      // Cleared before the run, so three triggers during it leave one flag and give one further
      // run.
      state->again = false;
      co_await state->sweep();
    } while (state->again && state->sweep);
  } catch (...) {
    endLoop(*state);
    throw;
  }
  endLoop(*state);
}

void SweepGate::endLoop(State &state) {
  // Cleared before complete, so that a waiter it resumes can trigger a new loop.
  state.running = false;
  const std::shared_ptr<CompletionSignal> signal = std::move(state.idleSignal);
  state.idleSignal.reset();
  signal->complete();
}

QCoro::Task<> SweepGate::idle() {
  const std::shared_ptr<State> state = m_state;
  // A new loop may have started while we waited for the previous one.
  while (const std::shared_ptr<CompletionSignal> signal = state->idleSignal) {
    co_await qCoro(signal.get(), &CompletionSignal::completed);
  }
}

} // namespace ostrel
