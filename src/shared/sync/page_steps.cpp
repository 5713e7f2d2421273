#include "shared/sync/page_steps.h"

#include "shared/replica/relaxed_sync.h"
#include "shared/replica/replica.h"
#include "shared/replica/wal_checkpointer.h"
#include "shared/utils/later_turn.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace ostrel {
namespace {

// How long a step waits before it asks again for the write lock that another connection holds.
constexpr std::chrono::milliseconds lockPoll{5};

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
      co_await LaterTurn{replica.data()};
      if (stopped())
        co_return false;
    }
    // The log's checkpointer holds the write lock while it copies the rest of the log and starts
    // it again, which syncs the file and the log's header: the step waits for it in later turns
    // rather than in its first write.
    while (writeLockTaken(replica->db())) {
      co_await LaterTurn{replica.data(), lockPoll};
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
      // A step that a power loss takes back is pulled again with its page's cursor.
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
