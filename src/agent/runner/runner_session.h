#pragma once

#include "agent/runner/run_tail.h"
#include "agent/runner/stall_guard.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace ostrel {

// What the session knows of the conversation when it ends.
struct RunnerResult {
  QString text;                     // the assistant's final answer, "" when none
  std::optional<QString> sessionId; // the tool's own id of the conversation, for resuming
};

// The assistant has answered one prompt; the session stays open.
struct RunnerTurnDoneEvent {};

// The session has ended; `error` is absent when it ended normally.
struct RunnerDoneEvent {
  RunnerResult result;
  std::optional<QString> error;
};

using RunnerEvent = std::variant<RunnerTurnDoneEvent, RunnerDoneEvent>;

// The durations of the sessions; tests shorten them.
struct RunnerTimings {
  StallLimits stall;
  std::chrono::milliseconds hardKillWait{3000};
  // OpenCode's server: the whole start, the pauses between its attempts, each attempt of the
  // start (a server still booting accepts a request and never answers it), each later request,
  // the wait of `finish` for the last idle, and the connection limit of its client.
  std::chrono::milliseconds serveConnect{std::chrono::seconds(90)};
  std::chrono::milliseconds createPause{300};
  std::chrono::milliseconds readyPause{500};
  std::chrono::milliseconds probe{2000};
  std::chrono::milliseconds request{std::chrono::seconds(15)};
  std::chrono::milliseconds finishIdle{std::chrono::seconds(180)};
  std::chrono::milliseconds httpConnect{std::chrono::seconds(5)};
};

// The reason with which a session ends after its stall guard fired.
QString stallKillReason(const QString &reason);

// One conversation with a coding assistant, from its start until its end. Its events reach a
// listener only in a later step of the event loop than the one that emitted them, in order,
// and only those emitted after the listener subscribed.
class RunnerSession : public QObject {
  Q_OBJECT
public:
  ~RunnerSession() override;

  // Hands a further user message to the live conversation; ignored after the end.
  virtual void send(const QString &text) = 0;
  // Asks the session to end once the current turn is answered and waits until it has ended.
  virtual QCoro::Task<> finish() = 0;
  // Kills the tool's process tree at once; the session ends when the process has exited.
  virtual void kill() = 0;
  // Kills the tool's process tree and waits a little for its exit.
  virtual QCoro::Task<> killTree() = 0;
  // The tool's current id of the conversation.
  virtual std::optional<QString> conversationId() const = 0;

  // Waits for the end: the stored done event once there is one; fails when the events close
  // without one.
  QCoro::Task<RunnerDoneEvent> done();
  const std::optional<RunnerDoneEvent> &doneEvent() const { return m_doneEvent; }
  bool eventsClosed() const { return m_eventsClosed; }

  // Delivers every later event to `onEvent` through the event loop, while `context` lives.
  QMetaObject::Connection subscribe(const QObject *context, std::function<void(const RunnerEvent &)> onEvent);

signals:
  void event(const ostrel::RunnerEvent &event);
  // No event follows.
  void eventsClosedNow();
  // A step after the close: whoever waits for the end resumes here, outside the session's own
  // code.
  void settled();

protected:
  explicit RunnerSession(QObject *parent = nullptr);

  void emitEvent(const RunnerEvent &event);
  // Stores `event` as the done event and emits it unless the events are closed.
  void emitDone(const RunnerDoneEvent &event);
  void closeEvents();
  // Waits until the session has ended and settled.
  QCoro::Task<> untilSettled();

private:
  std::optional<RunnerDoneEvent> m_doneEvent;
  bool m_eventsClosed = false;
  bool m_settled = false;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::RunnerEvent)
