#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

namespace ostrel {

// The reason the bots are stopped with when the app exits.
inline const QString kExitStopReason = QStringLiteral("выход из приложения");
// The app-log line of an exit whose bots did not stop; the app quits all the same.
inline const QString kExitStopFailedPrefix = QStringLiteral("выход: боты не остановились: ");

// The app's pause and resume, from the application's state: hidden or suspended pauses,
// active resumes, inactive is neither. Each change is reported once.
class AppLifecycle : public QObject {
  Q_OBJECT

public:
  explicit AppLifecycle(QObject *parent = nullptr);

  // Follows the application's state changes from now on.
  void followApplication();
  void applicationStateChanged(Qt::ApplicationState state);

signals:
  void paused();
  void resumed();

private:
  std::optional<bool> m_active;
};

// The exit's steps before the app ends: the bots stopped with kExitStopReason; a failure is
// logged and ends nothing.
QCoro::Task<> runExitSteps(const std::function<QCoro::Task<>(QString reason)> &stopAll,
                           const std::function<void(const QString &)> &log);

// The exit of the app: a close of the window is refused while the bots are stopped, then
// the app quits, also when stopping them fails (that is logged). A close meanwhile is ignored.
class AppExit : public QObject {
  Q_OBJECT

public:
  using StopAll = std::function<QCoro::Task<>(QString reason)>;
  using Quit = std::function<void()>;

  AppExit(StopAll stopAll, Quit quit, std::function<void(const QString &)> log, QObject *parent = nullptr);

  // Refuses the window's closes from now on; each refused close starts the exit once.
  void watch(QWindow *window);
  bool exiting() const { return m_exiting; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QCoro::Task<> exit();

  StopAll m_stopAll;
  Quit m_quit;
  std::function<void(const QString &)> m_log;
  bool m_exiting = false;
};

} // namespace ostrel
