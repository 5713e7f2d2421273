#include "shared/utils/later_turn.h"

#include "shared/utils/run_detached.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <chrono>
#include <memory>

namespace ostrel {
namespace {

// Marks when the coroutine's frame, which holds it, is freed.
struct FreedWithTheFrame {
  bool *freed;
  ~FreedWithTheFrame() { *freed = true; }
};

QCoro::Task<> waitForALaterTurn(const QObject *context, bool *resumed, bool *freed) {
  const FreedWithTheFrame held{freed};
  co_await LaterTurn{context, std::chrono::hours(1)};
  *resumed = true;
}

TEST(LaterTurn, AWaitWhoseContextWentEndsWithAnEventLoopThatNeverFiredItsTimer) {
  bool resumed = false;
  bool freed = false;
  const std::unique_ptr<QThread> thread(QThread::create([&] {
    auto context = std::make_unique<QObject>();
    runDetached(waitForALaterTurn(context.get(), &resumed, &freed), QStringLiteral("the wait"));
    context.reset();
    // The thread ends here with the timer an hour off, and its event loop goes with it.
  }));
  thread->start();
  ASSERT_TRUE(thread->wait(std::chrono::seconds(30)));
  EXPECT_TRUE(resumed) << "the waiting coroutine was never resumed";
  EXPECT_TRUE(freed) << "its frame was lost with what it holds";
}

} // namespace
} // namespace ostrel
