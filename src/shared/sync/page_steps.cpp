#include "shared/sync/page_steps.h"

#include "shared/replica/replica.h"
#include "shared/replica/wal_checkpointer.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <iterator>

namespace ostrel {
namespace {

// Resumes the awaiting coroutine in a later turn of the event loop, after the timers, input and
// queued calls that are due now. A timer rather than a queued call: the event loop delivers the
// calls queued meanwhile before it looks at its timers again, so two steps in a row of queued
// calls would run with no timer served between them.
struct LaterTurn {
  std::chrono::milliseconds after{1};
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    QTimer::singleShot(after, Qt::PreciseTimer, [awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};

// How long a step waits before it asks again for the write lock that another connection holds.
constexpr std::chrono::milliseconds lockPoll{5};

// Lets the commits of a pulled page's step reach the disk at the next checkpoint rather than each
// at once: the replica is WAL, so a power loss can only take the last steps back, with the cursor
// of their page, which is then pulled again. The full sync is back as the step returns, before
// its changes are delivered, so that local writes keep it.
class RelaxedSync {
public:
  explicit RelaxedSync(SqliteDb &db) : m_db(db) { m_db.exec("PRAGMA synchronous=NORMAL"); }
  ~RelaxedSync() {
    try {
      m_db.exec("PRAGMA synchronous=FULL");
    } catch (const std::exception &failure) {
      qWarning("sync: the full sync of local writes could not be set back: %s", failure.what());
    }
  }
  RelaxedSync(const RelaxedSync &) = delete;
  RelaxedSync &operator=(const RelaxedSync &) = delete;

private:
  SqliteDb &m_db;
};

// Sizes each step from the time the last one took.
class StepSizer {
public:
  explicit StepSizer(PageStepSize policy)
      : m_policy(std::move(policy)), m_next(std::max<qsizetype>(m_policy.firstOps, 1)) {
    if (!m_policy.nowNs)
      m_policy.nowNs = [] {
        return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
      };
  }

  qsizetype next() const { return m_next; }
  qint64 now() const { return m_policy.nowNs(); }

  // The step of `ops` operations took `tookNs`.
  void took(qsizetype ops, qint64 tookNs) {
    const qint64 budgetNs = std::chrono::nanoseconds(m_policy.budget).count();
    if (budgetNs <= 0 || ops <= 0)
      return;
    const qsizetype most = 2 * ops;
    const qsizetype fits = tookNs > 0 ? qsizetype(double(ops) * double(budgetNs) / double(tookNs)) : most;
    m_next = std::clamp(fits, std::max<qsizetype>(m_policy.minOps, 1), std::max<qsizetype>(most, 1));
  }

private:
  PageStepSize m_policy;
  qsizetype m_next;
};

} // namespace

QCoro::Task<bool> applyPageInSteps(QPointer<Replica> replica, std::vector<Op> ops,
                                   std::vector<std::pair<QString, QString>> meta,
                                   std::function<bool()> halted, std::function<void(std::vector<Op>)> applied,
                                   PageStepSize steps) {
  const auto stopped = [&] { return !replica || !replica->isOpen() || (halted && halted()); };
  if (stopped())
    co_return false;
  StepSizer sizer(std::move(steps));
  // An empty page still moves the cursor.
  size_t done = 0;
  do {
    if (done > 0) {
      co_await LaterTurn{};
      if (stopped())
        co_return false;
    }
    // The log's checkpointer holds the write lock while it copies the rest of the log and starts
    // it again, which syncs the file and the log's header: the step waits for it in later turns
    // rather than in its first write.
    while (writeLockTaken(replica->db())) {
      co_await LaterTurn{lockPoll};
      if (stopped())
        co_return false;
    }
    const size_t end = std::min(done + size_t(sizer.next()), ops.size());
    std::vector<Op> step(std::make_move_iterator(ops.begin() + std::ptrdiff_t(done)),
                         std::make_move_iterator(ops.begin() + std::ptrdiff_t(end)));
    const bool last = end == ops.size();
    std::vector<Op> changed;
    const qint64 started = sizer.now();
    {
      const RelaxedSync relaxed(replica->db());
      changed = replica->applyRemote(std::move(step), last ? meta : decltype(meta){});
    }
    sizer.took(qsizetype(end - done), sizer.now() - started);
    done = end;
    if (applied)
      applied(std::move(changed));
  } while (done < ops.size());
  co_return true;
}

} // namespace ostrel
