/*
 * Runs the reading of answers and the freeing of pages as jobs on a one-thread pool. Job and
 * waiter share an outcome, and a future tells the waiter when it is filled.
 */
#include "shared/sync/pull_worker.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <utility>

namespace ostrel {

PullWorker::PullWorker() {
  m_thread.setMaxThreadCount(1);
}

PullWorker::~PullWorker() {
  m_thread.waitForDone();
}

PullWorker::Reading PullWorker::read(PulledAnswer answer) {
  Reading reading;
  reading.m_outcome = std::make_shared<Reading::Outcome>();
  auto done = std::make_shared<QPromise<void>>();
  reading.m_done = done->future();
  done->start();
  // The job keeps the outcome too: a reading dropped meanwhile frees its page here, on the worker.
  m_thread.start([answer = std::move(answer), outcome = reading.m_outcome, done] {
    try {
      outcome->page = answer();
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    // Last, after the page or the failure is stored: pageOf reads the outcome without a lock once
    // this future ends.
    done->finish();
  });
  return reading;
}

QCoro::Task<SyncPage> PullWorker::pageOf(Reading reading) {
  co_await reading.m_done;
  if (reading.m_outcome->failure)
    std::rethrow_exception(reading.m_outcome->failure);
  SyncPage page = std::move(*reading.m_outcome->page);
  co_return page;
}

void PullWorker::dispose(std::vector<Op> ops) {
  if (ops.empty())
    return;
  // Shared, so that copying the job never copies the ops.
  auto held = std::make_shared<std::vector<Op>>(std::move(ops));
  m_thread.start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace ostrel
