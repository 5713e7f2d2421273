#pragma once

#include "platform/clock.h"
#include "shared/sync/page_steps.h"
#include "shared/sync/pull_worker.h"
#include "shared/sync/sweep_gate.h"
#include "shared/sync/sync_transport.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class Replica;

enum class SyncPhase { idle, syncing, backingOff, authError };

// "SyncPhase." followed by the name.
QString toString(SyncPhase phase);

struct SyncState {
  SyncPhase phase = SyncPhase::idle;
  // This device's operations after the push cursor.
  qint64 pendingOps = 0;
  // The end of the last sweep that completed.
  std::optional<QDateTime> lastSync;
  // The last failure's text, or the text of the last rejected batch.
  std::optional<QString> error;

  bool operator==(const SyncState &) const = default;
};

// The durations the engine waits for; tests shorten them.
struct SyncEngineTiming {
  // One second of the back-off schedule (1, 2, 4 ... 60 of them).
  std::chrono::milliseconds backoffSecond{1000};
  std::chrono::milliseconds deepLinkLimit{15'000};
  std::chrono::milliseconds deepLinkPoll{200};
  // How each pulled page is cut into steps.
  PageStepSize pageSteps{};
};

// Moves operations between one replica and the service through one
// transport: each sweep pushes this device's unpushed operations in batches
// and pulls everyone's new ones in pages. It never fails towards its callers:
// a failure becomes the state's error and a back-off; HTTP 403 ends it.
class SyncEngine : public QObject {
  Q_OBJECT

public:
  // The longest back-off, in seconds of the schedule.
  static constexpr int maxBackoffSeconds = 60;

  // Reads both cursors from the replica's meta; no network, no subscription.
  // The replica is not owned; when it closes, the engine stops.
  SyncEngine(Replica &replica, std::unique_ptr<SyncTransport> transport, const Clock &clock = Clock::system(),
             SyncEngineTiming timing = {});
  ~SyncEngine() override;

  // Once: subscribes to this device's own changes (each pokes) and starts a sweep.
  void start();
  // Ends a back-off wait at once, or asks for a sweep. Ignored once stopped or after HTTP 403.
  void poke();
  // Final: aborts the exchange in flight, ends a back-off wait without a
  // sweep, cancels the subscription and closes the state stream.
  void stop();
  // start, then waits until the first sweep and its re-runs are over.
  QCoro::Task<> bootstrap();
  // Waits until no sweep runs.
  QCoro::Task<> idle();
  // Pokes, then waits (at most the deep-link limit) until `ready` holds, the
  // engine hit an authorisation failure, or a sweep completed cleanly.
  QCoro::Task<> awaitDeepLinkSync(std::function<bool()> ready);

  const SyncState &state() const { return m_state; }
  qint64 pushSeq() const { return m_pushSeq; }
  qint64 pullSeq() const { return m_pullSeq; }

  // Connects `listener` to the state stream, queued: it receives the states
  // emitted while it is connected, in a later turn of the event loop.
  QMetaObject::Connection subscribeStates(QObject *context, std::function<void(const SyncState &)> listener);

signals:
  void stateChanged(const ostrel::SyncState &state);
  // The end of the state stream: emitted by stop.
  void statesClosed();

private:
  // True when nothing may be written any more: stopped, or the replica closed.
  bool halted() const;
  QCoro::Task<> sweep();
  // Yields the number of rejected batches.
  QCoro::Task<int> pushAll();
  QCoro::Task<> pullAll();
  // Applies a pulled page in steps and moves the pull cursor past it with the last step (a crash
  // before that pulls the page again); a stop between steps leaves the cursor where it was.
  QCoro::Task<> applyPage(SyncPage page);
  // Ends a sweep that went through: the vacuum and the memory's release each take a turn of the
  // event loop of their own, after the turn of the last page's step.
  QCoro::Task<> finish(int rejected);
  void backOff(const QString &text);
  // True while a back-off wait runs.
  bool backingOff() const;
  void endBackoff();
  void setState(SyncPhase phase);
  void movePushCursor(qint64 seq);
  void log(const QString &line) const;

  QPointer<Replica> m_replica;
  // Shared with the exchange being awaited: after stop() it still ends (aborted) when the
  // engine is gone, so that no sweep is left waiting for ever.
  std::shared_ptr<SyncTransport> m_transport;
  // Reads the page ahead while one applies; shared with the pull like the transport.
  std::shared_ptr<PullWorker> m_worker;
  const Clock &m_clock;
  SyncEngineTiming m_timing;
  SweepGate m_gate;
  SyncState m_state;
  qint64 m_pushSeq = 0;
  qint64 m_pullSeq = 0;
  bool m_started = false;
  bool m_stopped = false;
  bool m_authFailed = false;
  bool m_firstSweep = true;
  // Ops applied since the replica last gave back its memory.
  bool m_pulledOps = false;
  bool m_statesClosed = false;
  // One timer per back-off wait. Owned here, so that no wait outlives the
  // engine; more than one runs when a poke re-ran a sweep that failed again.
  std::vector<std::unique_ptr<QTimer>> m_backoffWaits;
  int m_failures = 0;
  std::optional<QDateTime> m_lastSync;
  std::optional<QString> m_error;
  QMetaObject::Connection m_changeSubscription;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::SyncState)
