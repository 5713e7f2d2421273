#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <utility>

namespace ostrel {

// `co_await LaterTurn{context}` resumes the awaiting coroutine in a later turn of the event loop,
// after the input, timers and queued calls that are due now: long work cut into turns lets the
// window answer between them. A timer rather than a queued call: the event loop delivers the calls
// queued meanwhile before it looks at its timers again, so two turns in a row of queued calls
// would run with no timer served between them.
//
// When `context` goes first, the coroutine is resumed all the same once its timer goes (at the
// latest with the event loop), so that it ends and frees what it holds: after the wait it must
// check that its owner still lives. While `context` lives, a timer that never fires leaves the
// coroutine waiting.
class LaterTurn {
public:
  explicit LaterTurn(const QObject *context, std::chrono::milliseconds after = std::chrono::milliseconds(1))
      : m_context(context), m_after(after) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    QTimer::singleShot(m_after, Qt::PreciseTimer, m_context, Resume(awaiting, m_context));
  }
  void await_resume() const noexcept {}

private:
  // The timer's call, which resumes the coroutine; the timer drops it uncalled when `context` is
  // gone, and then it resumes the coroutine as it goes.
  class Resume {
  public:
    Resume(std::coroutine_handle<> awaiting, const QObject *context)
        : m_awaiting(awaiting), m_context(context) {}
    Resume(Resume &&other) noexcept
        : m_awaiting(std::exchange(other.m_awaiting, {})), m_context(std::move(other.m_context)) {}
    Resume(const Resume &) = delete;
    Resume &operator=(const Resume &) = delete;
    Resume &operator=(Resume &&) = delete;
    ~Resume() {
      if (m_awaiting && !m_context)
        m_awaiting.resume();
    }
    void operator()() { std::exchange(m_awaiting, {}).resume(); }

  private:
    std::coroutine_handle<> m_awaiting;
    QPointer<const QObject> m_context;
  };

  const QObject *m_context;
  std::chrono::milliseconds m_after;
};

} // namespace ostrel
