#include "shared/sync/page_steps.h"

#include "shared/replica/replica.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>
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
    std::vector<Op> changed = replica->applyRemote(std::move(step), last ? meta : decltype(meta){});
    done = end;
    if (applied)
      applied(std::move(changed));
  } while (done < ops.size());
  co_return true;
}

} // namespace ostrel
