#pragma once

#include "platform/clock.h"
#include "shared/sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AppLog;
class LiveSocket;
class LocalMode;
class TokenProvider;

// The app-log lines of the sync's life.
inline const QString kSyncStartLine = QStringLiteral("синк: старт");
inline const QString kSyncStopLine = QStringLiteral("синк: стоп");
inline const QString kSyncErrorPrefix = QStringLiteral("синк: ");
inline const QString kSyncRecoveredLine = QStringLiteral("синк: восстановился после ошибки");
inline const QString kLiveConnectedLine = QStringLiteral("ws: (пере)соединение с сервером");

// The durations the service waits for; tests shorten them.
struct SyncServiceTiming {
  SyncEngineTiming engine;
  // While a first fill is pending, a deep-link wait looks again this often, for at most the limit.
  std::chrono::milliseconds firstFillPoll{50};
  std::chrono::milliseconds firstFillLimit{5'000};
};

// What the service works with. Every reference must outlive the service; the token source also
// outlives the exchanges of a dropped engine that may still be waiting for a token.
struct SyncServiceParts {
  LocalMode &localMode;
  // The sign-in token, for the start and for every exchange of the engine's transport.
  TokenProvider &tokens;
  AppLog &log;
  // Its connection id goes with every push; its wake-ups poke the engine.
  LiveSocket &liveSocket;
  // Read at every start.
  std::function<QString()> baseUrl;
  // Asks the live socket for a connection; returns at once.
  std::function<void()> connectLiveSocket;
  // Starts the device hub; returns at once.
  std::function<void()> startDeviceHub;
  const Clock *clock = &Clock::system();
  SyncServiceTiming timing = {};
};

// The owner of the running sync: one engine for local mode's replica from start to stop, whose
// states it forwards on a stream of its own that outlives engines. It logs the sync's life,
// turns the live socket's wake-ups into pokes, runs the first fill of a new device and lets
// screens wait for a fresh sweep before following a link. It never fails towards its callers
// because of the sync: failures show as states and log lines.
class SyncService : public QObject {
  Q_OBJECT

public:
  explicit SyncService(SyncServiceParts parts, QObject *parent = nullptr);

  // The app's instance, over the app's local mode, token, log, live socket and device hub.
  static SyncService &instance();

  // Builds and starts an engine when local mode has a replica open, a token is stored and no
  // engine runs; otherwise does nothing.
  QCoro::Task<> start();
  // Stops and drops the engine and ends every start in flight; the live socket stays as it is
  // and the states go on.
  void stop();
  // Asks the engine for a sweep, when one runs.
  void poke();
  // This device's operations the service has not yet taken; 0 without an open replica.
  qint64 pendingOps() const;
  // The first fill after a sign-in: opens the account's replica for it, sweeps to the end and
  // completes it with the e-mail (also when the engine's first clean state completes it first). False (and no
  // replica open) without a token or when the sweep failed.
  QCoro::Task<bool> bootstrapNewDevice(QString email);
  // Pokes and waits, at most the engine's deep-link limit, for `ready`, a clean sweep or an
  // authorisation failure; `ready` counts only once the first fill is over. Then waits up to
  // the first-fill limit for a pending first fill.
  QCoro::Task<> awaitDeepLinkSync(std::function<bool()> ready);

  // The current engine, null when none runs.
  SyncEngine *engine() const { return m_engine.get(); }

  // Connects `listener` to the states of every engine in turn, queued.
  QMetaObject::Connection subscribeStates(QObject *context, std::function<void(const SyncState &)> listener);

signals:
  void stateChanged(const ostrel::SyncState &state);

private:
  bool canStart() const;
  // Connects `handler` to the current engine's states; states of an engine stopped since are
  // dropped, also those already on their way.
  QMetaObject::Connection onEngineStates(void (SyncService::*handler)(const SyncState &));
  QCoro::Task<bool> fillNewDevice(QString email);
  void forward(const SyncState &state);
  void completeFirstFill(const SyncState &state);
  QCoro::Task<> completeFirstFillAndStartHub();
  void log(const QString &line) const;

  SyncServiceParts m_parts;
  std::unique_ptr<SyncEngine> m_engine;
  // Counts the engines built; a state is forwarded only while its engine is the current one.
  quint64 m_engineCount = 0;
  // Grows at every stop, so that a start still reading its token knows it was stopped.
  quint64 m_stops = 0;
  bool m_running = false;
  std::optional<QString> m_lastLoggedError;
  // The e-mail of the sign-in whose first fill is running.
  std::optional<QString> m_fillEmail;
  QMetaObject::Connection m_forwarding;
  QMetaObject::Connection m_firstFill;
  QMetaObject::Connection m_syncDirty;
  QMetaObject::Connection m_liveConnections;
};

} // namespace ostrel
