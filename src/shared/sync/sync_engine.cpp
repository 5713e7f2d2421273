#include "shared/sync/sync_engine.h"

#include "shared/replica/meta_keys.h"
#include "shared/replica/relaxed_sync.h"
#include "shared/replica/replica.h"
#include "shared/sync/page_steps.h"
#include "shared/utils/later_turn.h"

#include <QCoro/QCoroTimer>
#include <QDebug>

#include <algorithm>
#include <exception>

namespace ostrel {
namespace {

qint64 readCursor(const Replica &replica, const QString &key) {
  bool ok = false;
  const qint64 value = replica.getMeta(key).value_or(QString()).toLongLong(&ok);
  return ok ? value : 0;
}

// 1, 2, 4 ... seconds for consecutive failures, never more than the cap.
int backoffSeconds(int failures) {
  const int exponent = std::min(failures - 1, 6);
  return std::min(1 << exponent, SyncEngine::maxBackoffSeconds);
}

QString textOf(const std::exception &failure) {
  if (const auto *own = dynamic_cast<const OstrelError *>(&failure))
    return own->message();
  return QString::fromUtf8(failure.what());
}

} // namespace

QString toString(SyncPhase phase) {
  switch (phase) {
  case SyncPhase::idle:
    return QStringLiteral("SyncPhase.idle");
  case SyncPhase::syncing:
    return QStringLiteral("SyncPhase.syncing");
  case SyncPhase::backingOff:
    return QStringLiteral("SyncPhase.backingOff");
  case SyncPhase::authError:
    return QStringLiteral("SyncPhase.authError");
  }
  return {};
}

SyncEngine::SyncEngine(Replica &replica, std::unique_ptr<SyncTransport> transport, const Clock &clock,
                       SyncEngineTiming timing)
    : m_replica(&replica), m_transport(std::move(transport)), m_worker(std::make_shared<PullWorker>()),
      m_clock(clock), m_timing(timing), m_gate([this] { return sweep(); }),
      m_pushSeq(readCursor(replica, MetaKey::pushSeq)), m_pullSeq(readCursor(replica, MetaKey::pullSeq)) {
  qRegisterMetaType<SyncState>();
  connect(&replica, &Replica::closed, this, &SyncEngine::stop);
}

SyncEngine::~SyncEngine() {
  stop();
}

void SyncEngine::start() {
  if (m_started || m_stopped || m_authFailed || !m_replica)
    return;
  m_started = true;
  m_changeSubscription =
      connect(m_replica, &Replica::localOpApplied, this, &SyncEngine::poke, Qt::QueuedConnection);
  m_gate.trigger();
}

void SyncEngine::poke() {
  if (m_stopped || m_authFailed)
    return;
  if (backingOff()) {
    // Every wait ends at once; their sweeps fold into one run of the gate.
    for (const auto &wait : m_backoffWaits)
      wait->stop();
    endBackoff();
    return;
  }
  m_gate.trigger();
}

void SyncEngine::stop() {
  if (m_stopped)
    return;
  // The flags first: an aborted exchange resumes its sweep from inside abort.
  m_stopped = true;
  m_statesClosed = true;
  disconnect(m_changeSubscription);
  m_backoffWaits.clear();
  m_transport->abort();
  emit statesClosed();
}

QCoro::Task<> SyncEngine::bootstrap() {
  start();
  co_await m_gate.idle();
}

QCoro::Task<> SyncEngine::idle() {
  return m_gate.idle();
}

QCoro::Task<> SyncEngine::awaitDeepLinkSync(std::function<bool()> ready) {
  const QPointer<SyncEngine> self(this);
  const qint64 t0 = m_clock.nowMs();
  poke();
  while (self && m_clock.nowMs() - t0 < m_timing.deepLinkLimit.count()) {
    const bool synced = m_state.lastSync && m_state.lastSync->toMSecsSinceEpoch() >= t0 && !m_state.error;
    if (ready() || m_state.phase == SyncPhase::authError || synced)
      co_return;
    co_await QCoro::sleepFor(m_timing.deepLinkPoll);
  }
}

QMetaObject::Connection SyncEngine::subscribeStates(QObject *context,
                                                    std::function<void(const SyncState &)> listener) {
  return connect(this, &SyncEngine::stateChanged, context, std::move(listener), Qt::QueuedConnection);
}

bool SyncEngine::halted() const {
  return m_stopped || !m_replica || !m_replica->isOpen();
}

QCoro::Task<> SyncEngine::sweep() {
  const QPointer<SyncEngine> self(this);
  if (m_authFailed || halted())
    co_return;
  log(QStringLiteral("sweep: push=%1 pull=%2").arg(m_pushSeq).arg(m_pullSeq));
  setState(SyncPhase::syncing);

  // Failures are taken out of the handlers: nothing may be awaited inside one.
  std::optional<QString> forbidden;
  std::optional<QString> failure;
  try {
    if (m_firstSweep) {
      // A new device is filled from the service before it sends anything.
      m_firstSweep = false;
      co_await pullAll();
      if (!self || halted())
        co_return;
      const int rejected = co_await pushAll();
      if (!self || halted())
        co_return;
      QCoro::Task<> finishing = finish(rejected);
      co_await std::move(finishing);
      co_return;
    }
    std::optional<QString> pushFailure;
    int rejected = 0;
    try {
      rejected = co_await pushAll();
    } catch (const SyncForbiddenException &) {
      throw;
    } catch (const std::exception &e) {
      // Any failure of the push, not only the transport's, leaves the pull to run.
      pushFailure = textOf(e);
    }
    if (!self || halted())
      co_return;
    // What others pushed still comes in while our own push fails.
    co_await pullAll();
    if (!self || halted())
      co_return;
    if (pushFailure) {
      backOff(*pushFailure);
      co_return;
    }
    QCoro::Task<> finishing = finish(rejected);
    co_await std::move(finishing);
    co_return;
  } catch (const SyncForbiddenException &e) {
    forbidden = e.error();
  } catch (const std::exception &e) {
    failure = textOf(e);
  }
  if (!self || halted())
    co_return;
  if (forbidden) {
    m_authFailed = true;
    m_error = *forbidden;
    setState(SyncPhase::authError);
  } else if (failure) {
    backOff(*failure);
  }
}

QCoro::Task<int> SyncEngine::pushAll() {
  const QPointer<SyncEngine> self(this);
  int rejected = 0;
  while (!halted()) {
    const std::vector<PendingOp> batch = m_replica->opsSince(m_pushSeq);
    if (batch.empty())
      break;
    std::vector<Op> ops;
    ops.reserve(batch.size());
    for (const PendingOp &pending : batch)
      ops.push_back(pending.op);

    std::optional<SyncPushResult> result;
    std::optional<QString> rejection;
    try {
      const std::shared_ptr<SyncTransport> transport = m_transport;
      result = co_await transport->push(std::move(ops));
    } catch (const SyncBadRequestException &e) {
      rejection = e.error();
    }
    if (!self || halted())
      co_return rejected;
    if (result && !result->assigned.empty())
      m_replica->applyAssignedOrders(result->assigned);
    if (rejection) {
      // Skipped for good: its operations stay in the log but never reach the service.
      m_error = QStringLiteral("Батч ") + batch.front().op.opId + QStringLiteral("–") + batch.back().op.opId +
                QStringLiteral(" отклонён сервером: ") + *rejection;
      ++rejected;
    }
    movePushCursor(batch.back().seq);
  }
  co_return rejected;
}

QCoro::Task<> SyncEngine::pullAll() {
  const QPointer<SyncEngine> self(this);
  const std::shared_ptr<SyncTransport> transport = m_transport;
  const std::shared_ptr<PullWorker> worker = m_worker;
  const qint64 since = m_pullSeq;
  PulledAnswer first = co_await transport->pullAnswer(since);
  if (!self || halted())
    co_return;
  PullWorker::Reading reading = worker->read(std::move(first));
  SyncPage page = co_await PullWorker::pageOf(std::move(reading));
  // The answer of the next page is fetched before this one applies, so that it is read on the
  // worker meanwhile. A stop or a closed replica drops both pages: nothing applies after it.
  while (self && !halted()) {
    std::optional<PullWorker::Reading> ahead;
    std::exception_ptr aheadFailure;
    if (page.hasMore) {
      try {
        const qint64 next = std::max(m_pullSeq, page.watermark);
        PulledAnswer answer = co_await transport->pullAnswer(next);
        ahead.emplace(worker->read(std::move(answer)));
      } catch (...) {
        aheadFailure = std::current_exception();
      }
      if (!self || halted())
        co_return;
    }
    // The page in hand applies before a failure of the next one ends the pull.
    const bool hadOps = !page.ops.empty();
    QCoro::Task<> applying = applyPage(std::move(page));
    co_await std::move(applying);
    if (!self || halted())
      co_return;
    m_pulledOps = m_pulledOps || hadOps;
    if (aheadFailure)
      std::rethrow_exception(aheadFailure);
    if (!ahead)
      break;
    SyncPage next = co_await PullWorker::pageOf(std::move(*ahead));
    page = std::move(next);
  }
}

QCoro::Task<> SyncEngine::applyPage(SyncPage page) {
  // The cursor moves in the page's last transaction, so that a crash keeps the page's last rows
  // and its cursor both or neither.
  std::vector<std::pair<QString, QString>> cursor;
  if (page.watermark > m_pullSeq)
    cursor.emplace_back(MetaKey::pullSeq, QString::number(page.watermark));
  if (page.ops.empty() && cursor.empty())
    co_return;
  const QPointer<SyncEngine> self(this);
  const std::shared_ptr<PullWorker> worker = m_worker;
  QCoro::Task<bool> applying = applyPageInSteps(
      m_replica, std::move(page.ops), std::move(cursor), [self] { return !self || self->halted(); },
      [worker](std::vector<Op> applied) { worker->dispose(std::move(applied)); }, m_timing.pageSteps);
  const bool whole = co_await std::move(applying);
  if (whole && self)
    m_pullSeq = std::max(m_pullSeq, page.watermark);
}

QCoro::Task<> SyncEngine::finish(int rejected) {
  const QPointer<SyncEngine> self(this);
  co_await LaterTurn{this};
  if (!self || halted())
    co_return;
  try {
    // The pulled pages' steps did not wait for the disk: a commit that waits here would sync all
    // they wrote. A vacuum that a power loss takes back runs again at the next sweep.
    const RelaxedSync relaxed(m_replica->db());
    const int comments = m_replica->vacuumComments(m_pushSeq);
    const int reads = m_replica->vacuumTaskReads(m_pushSeq);
    const int devices = m_replica->vacuumDeviceRows(m_pushSeq);
    if (comments + reads + devices > 0)
      log(QStringLiteral("vacuum: %1 comment(s), %2 read-mark(s), %3 device-row(s)")
              .arg(comments)
              .arg(reads)
              .arg(devices));
  } catch (const std::exception &e) {
    log(QStringLiteral("vacuum failed: ") + textOf(e));
  }
  // The pulled pages' writes and the vacuum's reads kept the pages of the file they touched; after
  // a first fill, most of it.
  // Only memory: a failure leaves the sweep done.
  if (m_pulledOps) {
    m_pulledOps = false;
    co_await LaterTurn{this};
    if (!self || halted())
      co_return;
    try {
      m_replica->releaseMemory();
    } catch (const std::exception &e) {
      log(QStringLiteral("giving memory back failed: ") + textOf(e));
    }
  }
  m_failures = 0;
  m_lastSync = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs());
  if (rejected == 0)
    m_error.reset();
  log(QStringLiteral("sweep done: push=%1 pull=%2 quarantined=%3")
          .arg(m_pushSeq)
          .arg(m_pullSeq)
          .arg(rejected));
  setState(SyncPhase::idle);
}

void SyncEngine::backOff(const QString &text) {
  ++m_failures;
  m_error = text;
  setState(SyncPhase::backingOff);
  const int seconds = backoffSeconds(m_failures);
  log(QStringLiteral("backoff %1s after %2 failure(s): %3").arg(seconds).arg(m_failures).arg(text));
  // Waits that ended are dropped here, outside their own timeout signal.
  std::erase_if(m_backoffWaits, [](const std::unique_ptr<QTimer> &wait) { return !wait->isActive(); });
  auto wait = std::make_unique<QTimer>();
  wait->setSingleShot(true);
  connect(wait.get(), &QTimer::timeout, this, &SyncEngine::endBackoff);
  wait->start(m_timing.backoffSecond * seconds);
  m_backoffWaits.push_back(std::move(wait));
}

bool SyncEngine::backingOff() const {
  return std::any_of(m_backoffWaits.begin(), m_backoffWaits.end(),
                     [](const std::unique_ptr<QTimer> &wait) { return wait->isActive(); });
}

void SyncEngine::endBackoff() {
  if (!m_stopped && !m_authFailed)
    m_gate.trigger();
}

void SyncEngine::setState(SyncPhase phase) {
  const qint64 pending = halted() ? m_state.pendingOps : m_replica->ownOpsAfter(m_pushSeq);
  m_state = SyncState{phase, pending, m_lastSync, m_error};
  if (!m_statesClosed)
    emit stateChanged(m_state);
}

void SyncEngine::movePushCursor(qint64 seq) {
  m_replica->setMeta(MetaKey::pushSeq, QString::number(seq));
  m_pushSeq = seq;
}

void SyncEngine::log(const QString &line) const {
  qInfo().noquote() << QStringLiteral("sync: ") + line;
}

} // namespace ostrel
