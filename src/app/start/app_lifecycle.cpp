/*
 * Turns application states into paused and resumed signals, and a window's close into an orderly
 * exit. AppLifecycle remembers the last known state and emits only when it changes. AppExit
 * filters the window's events and starts a detached coroutine that stops the bots and then quits;
 * m_exiting is never reset, so this happens once per object.
 */
#include "app/start/app_lifecycle.h"

#include "shared/utils/run_detached.h"

#include <QEvent>
#include <QGuiApplication>

namespace ostrel {

AppLifecycle::AppLifecycle(QObject *parent) : QObject(parent) {}

void AppLifecycle::followApplication() {
  // The state the app starts in is where it is, not a change.
  const Qt::ApplicationState state = QGuiApplication::applicationState();
  // An app that starts inactive leaves m_active empty, so the first active or hidden state after
  // that is reported.
  if (state == Qt::ApplicationActive)
    m_active = true;
  else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
    m_active = false;
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &AppLifecycle::applicationStateChanged);
}

void AppLifecycle::applicationStateChanged(Qt::ApplicationState state) {
  std::optional<bool> active;
  if (state == Qt::ApplicationActive)
    active = true;
  else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
    active = false;
  // Active, inactive, active emits nothing; active, hidden, suspended emits paused once.
  if (!active || active == m_active)
    return;
  m_active = active;
  if (*active)
    emit resumed();
  else
    emit paused();
}

AppExit::AppExit(StopAll stopAll, Quit quit, std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent), m_stopAll(std::move(stopAll)), m_quit(std::move(quit)), m_log(std::move(log)) {}

void AppExit::watch(QWindow *window) {
  window->installEventFilter(this);
}

bool AppExit::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::Close)
    return QObject::eventFilter(watched, event);
  // Ignoring the event refuses the close, and returning true keeps the window from handling it.
  event->ignore();
  if (!m_exiting) {
    m_exiting = true;
    runDetached(exit(), QStringLiteral("the exit"));
  }
  return true;
}

// Both functions are taken by reference, so the caller must keep them alive until the task ends;
// AppExit::exit does so with copies in its own frame.
QCoro::Task<> runExitSteps(const std::function<QCoro::Task<>(QString reason)> &stopAll,
                           const std::function<void(const QString &)> &log) {
  const QString reason = kExitStopReason;
  std::optional<QString> failure;
  try {
    co_await stopAll(reason);
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  if (failure)
    log(kExitStopFailedPrefix + *failure);
}

QCoro::Task<> AppExit::exit() {
  const QPointer<AppExit> self(this);
  // The steps' functions are copies: this object may go while the bots stop.
  const StopAll stopAll = m_stopAll;
  const auto log = m_log;
  co_await runExitSteps(stopAll, log);
  // If the object went during the wait, its quit function went with it and is not called.
  if (self)
    self->m_quit();
}

} // namespace ostrel
