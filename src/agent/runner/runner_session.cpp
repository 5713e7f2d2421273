/*
 * Relays session events through a queued signal and keeps the final one, so that a late caller of
 * `done` still gets it. The done event has to be emitted before `closeEvents`: after the close it
 * is stored but no longer delivered.
 */
#include "agent/runner/runner_session.h"

#include "shared/utils/errors.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace ostrel {

QString stallKillReason(const QString &reason) {
  return QStringLiteral("Прогон завис (") + reason +
         QStringLiteral(") — убит сторожевым таймером. Переспросите в треде, чтобы прогон повторился.");
}

RunnerSession::RunnerSession(QObject *parent) : QObject(parent) {
  qRegisterMetaType<ostrel::RunnerEvent>();
}

RunnerSession::~RunnerSession() = default;

QMetaObject::Connection RunnerSession::subscribe(const QObject *context,
                                                 std::function<void(const RunnerEvent &)> onEvent) {
  return connect(this, &RunnerSession::event, context, std::move(onEvent), Qt::QueuedConnection);
}

void RunnerSession::emitEvent(const RunnerEvent &event) {
  if (!m_eventsClosed)
    emit this->event(event);
}

void RunnerSession::emitDone(const RunnerDoneEvent &event) {
  m_doneEvent = event;
  emitEvent(event);
}

void RunnerSession::closeEvents() {
  if (m_eventsClosed)
    return;
  m_eventsClosed = true;
  emit eventsClosedNow();
  // Posted behind the events already queued, so listeners in the same thread have handled them
  // before `settled` wakes the waiters.
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_settled = true;
        emit settled();
      },
      Qt::QueuedConnection);
}

QCoro::Task<> RunnerSession::untilSettled() {
  if (!m_settled)
    co_await qCoro(this, &RunnerSession::settled);
}

QCoro::Task<RunnerDoneEvent> RunnerSession::done() {
  if (m_doneEvent) {
    const RunnerDoneEvent stored = *m_doneEvent;
    co_return stored;
  }
  // The session may be deleted during the wait, so its members are read afterwards only through
  // this guard.
  const QPointer<RunnerSession> self(this);
  co_await untilSettled();
  if (!self || !self->m_doneEvent)
    throw OstrelError(QStringLiteral("события сессии закрыты без финала"));
  const RunnerDoneEvent stored = *self->m_doneEvent;
  co_return stored;
}

} // namespace ostrel
