#include "shared/sync/sweep_gate.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A job that waits a little on the event loop, so that triggers can land during it.
struct CountingJob {
  int runs = 0;
  bool failNext = false;
  QCoro::Task<> operator()() {
    ++runs;
    co_await QCoro::sleepFor(5ms);
    if (failNext) {
      failNext = false;
      throw std::runtime_error("job failed");
    }
  }
};

TEST(SweepGate, TriggersDuringARunFoldIntoExactlyOneFurtherRun) {
  CountingJob job;
  SweepGate gate([&] { return job(); });
  gate.trigger();
  EXPECT_EQ(job.runs, 1) << "the first run starts inside trigger";
  gate.trigger();
  gate.trigger();
  gate.trigger();
  test::runTask(gate.idle());
  EXPECT_EQ(job.runs, 2);
  EXPECT_FALSE(gate.running());
}

TEST(SweepGate, IdleWaitsForReRunsRequestedDuringTheWait) {
  CountingJob job;
  SweepGate gate([&] { return job(); });
  test::runTask(gate.idle()); // nothing runs: completes at once
  EXPECT_EQ(job.runs, 0);

  gate.trigger();
  // A trigger during the second run asks for a third.
  auto retrigger = [&]() -> QCoro::Task<> {
    while (job.runs < 2)
      co_await QCoro::sleepFor(1ms);
    gate.trigger();
  };
  gate.trigger();
  auto helper = retrigger();
  test::runTask(gate.idle());
  EXPECT_EQ(job.runs, 3);
  EXPECT_FALSE(gate.running());
}

TEST(SweepGate, AFailingJobReleasesWaitersAndTheNextTriggerRunsAgain) {
  CountingJob job;
  job.failNext = true;
  SweepGate gate([&] { return job(); });
  const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  gate.trigger();
  gate.trigger(); // would re-run, but the failure ends the loop
  test::runTask(gate.idle());
  qInstallMessageHandler(previous);
  EXPECT_EQ(job.runs, 1);
  EXPECT_FALSE(gate.running());
  gate.trigger();
  test::runTask(gate.idle());
  EXPECT_EQ(job.runs, 2);
}

} // namespace
} // namespace ostrel
