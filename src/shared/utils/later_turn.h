#pragma once

#include <QTimer>

#include <coroutine>

namespace ostrel {

// `co_await LaterTurn{}` resumes the awaiting coroutine in a later turn of the event loop, after
// the input, timers and queued calls that are due now: long work cut into turns lets the window
// answer between them.
struct LaterTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};

} // namespace ostrel
