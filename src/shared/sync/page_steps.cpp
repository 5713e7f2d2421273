#include "shared/sync/page_steps.h"

#include "shared/replica/replica.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <iterator>

namespace ostrel {
namespace {

// Resumes the awaiting coroutine in a later turn of the event loop, after the timers, input and
// queued calls that are due now.
struct LaterTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    QTimer::singleShot(0, [awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}
};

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

} // namespace

QCoro::Task<bool> applyPageInSteps(QPointer<Replica> replica, std::vector<Op> ops,
                                   std::vector<std::pair<QString, QString>> meta,
                                   std::function<bool()> halted, std::function<void(std::vector<Op>)> applied,
                                   qsizetype stepOps) {
  const auto stopped = [&] { return !replica || !replica->isOpen() || (halted && halted()); };
  if (stopped())
    co_return false;
  const auto size = size_t(std::max<qsizetype>(stepOps, 1));
  // An empty page still moves the cursor.
  size_t done = 0;
  do {
    if (done > 0) {
      co_await LaterTurn{};
      if (stopped())
        co_return false;
    }
    const size_t end = std::min(done + size, ops.size());
    std::vector<Op> step(std::make_move_iterator(ops.begin() + std::ptrdiff_t(done)),
                         std::make_move_iterator(ops.begin() + std::ptrdiff_t(end)));
    const bool last = end == ops.size();
    std::vector<Op> changed;
    {
      const RelaxedSync relaxed(replica->db());
      changed = replica->applyRemote(std::move(step), last ? meta : decltype(meta){});
    }
    done = end;
    if (applied)
      applied(std::move(changed));
  } while (done < ops.size());
  co_return true;
}

} // namespace ostrel
