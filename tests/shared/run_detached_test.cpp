/*
 * Hands a task that throws after a delay to runDetached, then turns the event loop until the
 * failure arrives as one log message.
 */
#include "shared/utils/run_detached.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <stdexcept>

namespace ostrel {
namespace {

// Qt takes a plain function pointer as its handler, which can capture nothing, so the messages
// gather in a global.
QStringList g_messages;

void captureMessages(QtMsgType, const QMessageLogContext &, const QString &message) {
  g_messages << message;
}

QCoro::Task<> failAfter(std::chrono::milliseconds delay, bool *reached) {
  co_await QCoro::sleepFor(delay);
  *reached = true;
  throw std::runtime_error("boom");
}

TEST(RunDetached, CatchesAndLogsTheFailureOfATaskNobodyAwaits) {
  g_messages.clear();
  const auto previous = qInstallMessageHandler(captureMessages);
  bool reached = false;
  runDetached(failAfter(std::chrono::milliseconds(1), &reached), QStringLiteral("job x"));
  EXPECT_FALSE(reached) << "the task runs on the event loop, not inside the call";
  // 20 ms leave the 1 ms sleep time to end while reached, written through a pointer, is still
  // alive.
  test::runTask(QCoro::sleepFor(std::chrono::milliseconds(20)));
  // Comes before ASSERT_EQ, which returns on failure and would leave the handler installed for
  // later tests.
  qInstallMessageHandler(previous);
  EXPECT_TRUE(reached);
  ASSERT_EQ(g_messages.size(), 1);
  EXPECT_EQ(g_messages.front(), QStringLiteral("job x failed: boom"));
}

} // namespace
} // namespace ostrel
