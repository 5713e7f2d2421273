#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcess>

#include <coroutine>

namespace ostrel {

// Awaits the start of a process that start() was called on: true once it runs, false when it
// failed to start. QCoro's own wait hears only a start. The waiter resumes in a later step of the
// event loop, never inside the process's own signal, so it may destroy the process.
class ProcessStarted {
public:
  explicit ProcessStarted(QProcess &process) : m_process(&process) {}

  bool await_ready() const { return !m_process || m_process->state() != QProcess::Starting; }
  void await_suspend(std::coroutine_handle<> waiter) {
    const auto resume = [this, waiter] {
      QObject::disconnect(m_started);
      QObject::disconnect(m_failed);
      QMetaObject::invokeMethod(
          m_process, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    };
    m_started = QObject::connect(m_process, &QProcess::started, m_process, resume);
    m_failed = QObject::connect(m_process, &QProcess::errorOccurred, m_process, resume);
  }
  bool await_resume() const { return m_process && m_process->state() == QProcess::Running; }

private:
  QPointer<QProcess> m_process;
  QMetaObject::Connection m_started;
  QMetaObject::Connection m_failed;
};

} // namespace ostrel
