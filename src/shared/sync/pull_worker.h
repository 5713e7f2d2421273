#pragma once

#include "shared/replica/ops.h"
#include "shared/sync/sync_transport.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// The worker thread of the sync engine's pull: it reads the answer of the next page while the
// page before it is applied on the main thread, and frees the pages applied there. It holds
// nothing but answers and pages; the replica never leaves the main thread.
class PullWorker {
public:
  // A page being read. Dropping it drops the page as soon as its reading is over.
  class Reading {
  private:
    friend class PullWorker;
    struct Outcome {
      std::optional<SyncPage> page;
      std::exception_ptr failure;
    };
    QFuture<void> m_done;
    std::shared_ptr<Outcome> m_outcome;
  };

  PullWorker();
  // Waits for the work in hand: no job outlives the worker.
  ~PullWorker();
  PullWorker(const PullWorker &) = delete;
  PullWorker &operator=(const PullWorker &) = delete;

  // Starts reading `answer`, after the work handed over before it.
  Reading read(PulledAnswer answer);
  // Waits for the page of `reading` on the caller's thread; throws what reading its answer threw.
  static QCoro::Task<SyncPage> pageOf(Reading reading);
  // Frees `ops` off the caller's thread.
  void dispose(std::vector<Op> ops);

private:
  // One thread, so that the pages come in the order they were handed over.
  QThreadPool m_thread;
};

} // namespace ostrel
