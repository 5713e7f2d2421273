/*
 * Keeps at most one sync engine running over local mode's replica and relays its states through a
 * signal that outlives it. A start reads the token, builds the engine, subscribes to its states,
 * starts it and only then listens to the live socket, whose events become pokes. A stop drops all
 * of that and raises a counter that ends starts still waiting for the token. A new device goes
 * through the same start, then waits for a full sweep and either completes the bootstrap or
 * abandons it. Coroutines that touch the service after a wait hold a guarded pointer and check it
 * first.
 */
#include "app/local/sync_service.h"

#include "app/agent_host/device_hub.h"
#include "app/base_url.h"
#include "app/live/connect_live_socket.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/token_storage.h"
#include "shared/live_socket.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/replica.h"
#include "shared/sync/sync_transport.h"
#include "shared/utils/run_detached.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>

namespace ostrel {
namespace {

// The live event that tells that others pushed something.
const QString kSyncDirtyType = QStringLiteral("sync_dirty");

} // namespace

SyncService::SyncService(SyncServiceParts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts)) {}

SyncService &SyncService::instance() {
  // Static, because the parts hold only a reference to it and the service lives until the
  // application object deletes it.
  static OstrelTokenProvider tokens;
  // Owned by the application, so that the engine's network client goes before the event loop's
  // machinery does.
  static SyncService *const service = new SyncService(
      SyncServiceParts{
          .localMode = LocalMode::instance(),
          .tokens = tokens,
          .log = AppLog::instance(),
          .liveSocket = LiveSocket::instance(),
          .baseUrl = &ostrelBaseUrl,
          .connectLiveSocket = &connectLiveSocket,
          .startDeviceHub =
              [] { runDetached(DeviceHub::instance().start(), QStringLiteral("device hub start")); },
      },
      QCoreApplication::instance());
  return *service;
}

// start() asks this both before and after its token read. A running engine makes it false, so a
// second start does nothing.
bool SyncService::canStart() const {
  const Replica *replica = m_parts.localMode.replica();
  return !m_engine && m_parts.localMode.active() && replica && replica->isOpen();
}

QCoro::Task<> SyncService::start() {
  if (!canStart())
    co_return;
  const QPointer<SyncService> self(this);
  // Compared again after the wait: if a stop ran meanwhile, say from 3 to 4, this start gives up
  // even when canStart() is true again.
  const quint64 stops = m_stops;
  const std::optional<QString> token = co_await m_parts.tokens.getToken();
  // During the read another start may have built the engine, a stop may have ended this start
  // or a sign-out closed the replica.
  if (!self || m_stops != stops || !token || !canStart())
    co_return;

  LiveSocket *const socket = &m_parts.liveSocket;
  // The callback captures the socket and not the service, so the transport holds no pointer back
  // to its owner.
  auto transport = std::make_unique<HttpSyncTransport>(m_parts.baseUrl(), m_parts.tokens,
                                                       [socket] { return socket->connectionId(); });
  m_engine = std::make_unique<SyncEngine>(*m_parts.localMode.replica(), std::move(transport), *m_parts.clock,
                                          m_parts.timing.engine);
  // Raised before the subscriptions below, because onEngineStates() captures the number as the
  // mark of this engine.
  ++m_engineCount;
  m_forwarding = onEngineStates(&SyncService::forward);
  // Before the engine starts, so that no state of its first sweep is missed.
  if (m_parts.localMode.bootstrapPending())
    m_firstFill = onEngineStates(&SyncService::completeFirstFill);
  log(kSyncStartLine);
  m_running = true;
  m_engine->start();

  m_syncDirty = connect(
      socket, &LiveSocket::messages, this,
      [this](const LiveEvent &event) {
        if (event.data.type == kSyncDirtyType)
          poke();
      },
      Qt::QueuedConnection);
  m_liveConnections = connect(
      socket, &LiveSocket::connections, this,
      [this](const QString &) {
        log(kLiveConnectedLine);
        poke();
      },
      Qt::QueuedConnection);
  m_parts.connectLiveSocket();
}

void SyncService::stop() {
  ++m_stops;
  // Disconnecting an empty or already dropped connection does nothing, so stop() may run twice or
  // without an engine.
  for (QMetaObject::Connection *subscription :
       {&m_forwarding, &m_firstFill, &m_syncDirty, &m_liveConnections})
    disconnect(*subscription);
  if (m_engine) {
    m_engine->stop();
    m_engine.reset();
  }
  // Pairs every stop line with a start line: a stop that only cancels a start in flight logs
  // nothing.
  if (m_running) {
    log(kSyncStopLine);
    m_running = false;
  }
  // Forgotten, so that the next engine's first error is logged even if its text is the same.
  m_lastLoggedError.reset();
}

void SyncService::poke() {
  if (m_engine)
    m_engine->poke();
}

qint64 SyncService::pendingOps() const {
  const Replica *replica = m_parts.localMode.replica();
  if (!replica || !replica->isOpen())
    return 0;
  bool ok = false;
  // A missing or unparsable value falls back to 0; a stored "12" asks for the operations after 12.
  const qint64 pushSeq = replica->getMeta(MetaKey::pushSeq).value_or(QString()).toLongLong(&ok);
  return replica->ownOpsAfter(ok ? pushSeq : 0);
}

QCoro::Task<bool> SyncService::bootstrapNewDevice(QString email) {
  const QPointer<SyncService> self(this);
  co_await m_parts.localMode.openForBootstrap(email);
  if (!self)
    co_return false;
  // The engine's first clean state may complete the fill before this path does: it then records
  // the same e-mail, which the next sign-in compares with.
  m_fillEmail = email;
  const bool filled = co_await fillNewDevice(email);
  if (self)
    m_fillEmail.reset();
  co_return filled;
}

QCoro::Task<bool> SyncService::fillNewDevice(QString email) {
  const QPointer<SyncService> self(this);
  LocalMode &localMode = m_parts.localMode;
  co_await start();
  if (!self)
    co_return false;
  // start() reports no result, so a missing engine is the sign that it gave up, for example for
  // want of a token.
  if (!m_engine) {
    localMode.abandonBootstrap();
    co_return false;
  }
  // Watches this very engine: stop() deletes it and so nulls the pointer, even if a later start
  // has already built another.
  const QPointer<SyncEngine> engine(m_engine.get());
  co_await engine->bootstrap();
  // Stopped meanwhile (a sign-out): whoever stopped it has decided about the replica.
  if (!self || !engine)
    co_return false;
  if (!engine->state().error) {
    co_await localMode.completeBootstrap(email);
    co_return true;
  }
  // The engine refers to the replica, so it is dropped before the replica is given up.
  stop();
  localMode.abandonBootstrap();
  co_return false;
}

QCoro::Task<> SyncService::awaitDeepLinkSync(std::function<bool()> ready) {
  // Only what outlives the service is used after the first wait.
  LocalMode &localMode = m_parts.localMode;
  const Clock &clock = *m_parts.clock;
  const SyncServiceTiming timing = m_parts.timing;
  if (m_engine) {
    // Built outside the co_await: GCC 12 destroyed the lambda made inside it twice (a double
    // free of `ready`).
    std::function<bool()> filled = [&localMode, ready = std::move(ready)] {
      return !localMode.bootstrapPending() && ready();
    };
    QCoro::Task<> waiting = m_engine->awaitDeepLinkSync(std::move(filled));
    co_await std::move(waiting);
  }
  // Reached at once when no engine runs. With the default timing it looks every 50 ms and gives up
  // after 5,000 ms.
  const qint64 from = clock.nowMs();
  while (localMode.bootstrapPending() && clock.nowMs() - from < timing.firstFillLimit.count())
    co_await QCoro::sleepFor(timing.firstFillPoll);
}

QMetaObject::Connection SyncService::subscribeStates(QObject *context,
                                                     std::function<void(const SyncState &)> listener) {
  return connect(this, &SyncService::stateChanged, context, std::move(listener), Qt::QueuedConnection);
}

QMetaObject::Connection SyncService::onEngineStates(void (SyncService::*handler)(const SyncState &)) {
  // A state of engine 1 that arrives after a stop and a new start finds the count at 2 and is
  // dropped; after a stop alone, m_engine is null.
  return m_engine->subscribeStates(this, [this, handler, engine = m_engineCount](const SyncState &state) {
    if (m_engine && engine == m_engineCount)
      (this->*handler)(state);
  });
}

void SyncService::forward(const SyncState &state) {
  emit stateChanged(state);
  // Logs changes, not states: errors A, A, B give two lines. An error-free state without a
  // finished sweep keeps the remembered error, so recovery is logged only after a real sync.
  if (state.error && state.error != m_lastLoggedError) {
    m_lastLoggedError = state.error;
    log(kSyncErrorPrefix + *state.error);
  } else if (!state.error && state.lastSync && m_lastLoggedError) {
    log(kSyncRecoveredLine);
    m_lastLoggedError.reset();
  }
}

void SyncService::completeFirstFill(const SyncState &state) {
  if (state.lastSync && !state.error && m_parts.localMode.bootstrapPending())
    runDetached(completeFirstFillAndStartHub(), QStringLiteral("first fill completion"));
}

QCoro::Task<> SyncService::completeFirstFillAndStartHub() {
  const QPointer<SyncService> self(this);
  // The e-mail is empty unless bootstrapNewDevice() is running, as when a plain start() finishes a
  // fill that was left pending.
  co_await m_parts.localMode.completeBootstrap(m_fillEmail);
  if (self)
    m_parts.startDeviceHub();
}

void SyncService::log(const QString &line) const {
  m_parts.log.add(line);
}

} // namespace ostrel
