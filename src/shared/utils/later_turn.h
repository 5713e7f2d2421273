#pragma once

#include <QTimer>

#include <chrono>
#include <coroutine>

namespace ostrel {

// `co_await LaterTurn{}` resumes the awaiting coroutine in a later turn of the event loop, after
// the input, timers and queued calls that are due now: long work cut into turns lets the window
// answer between them. A timer rather than a queued call: the event loop delivers the calls
// queued meanwhile before it looks at its timers again, so two turns in a row of queued calls
// would run with no timer served between them.
struct LaterTurn {
  std::chrono::milliseconds after{1};
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    QTimer::singleShot(after, Qt::PreciseTimer, [awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};

} // namespace ostrel
