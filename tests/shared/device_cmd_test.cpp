/*
 * Checks how a batch of device commands is drained: the commands are fetched, each is passed over
 * or handed to the handler for its kind, and the id of the last one comes back as the new
 * watermark. Handlers write into a shared trace, which shows what ran and in what order, while the
 * returned watermark shows how far the drain got. Time is passed in as a fixed value, so ages are
 * exact to the millisecond.
 */
#include "shared/device_cmd.h"

#include "model/test_printers.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <limits>
#include <stdexcept>

namespace ostrel::test {
namespace {

constexpr qint64 nowMs = 1'700'000'000'000;
// Long enough that a handler started too early would show in the trace.
constexpr std::chrono::milliseconds handlerPause{20};

// The age is turned into a version stamp by subtracting it from nowMs, so a negative age gives a
// stamp in the future: -5000 becomes nowMs + 5000.
DeviceCmdRow command(const QString &id, qint64 ageMs, const QString &kind = "run_stop") {
  DeviceCmdRow row;
  row.id = id, row.targetDeviceId = "0000000a", row.kind = kind, row.payload = "T1";
  row.setVersion({nowMs - ageMs, 0}, "0000000b");
  return row;
}

DeviceCmdFetch fetchOf(std::vector<DeviceCmdRow> commands) {
  // The commands are captured by value and read from the closure when the coroutine runs, so the
  // fetch object must outlive the task it returns.
  return [commands]() -> QCoro::Task<std::vector<DeviceCmdRow>> { co_return commands; };
}

const DeviceCmdSenderCheck everyoneIsOwner = [](const QString &) { return true; };

class DeviceCmdDrainTest : public ::testing::Test {
protected:
  // A handler that records the ids it ran, pausing for a moment in between.
  DeviceCmdHandler recorder() {
    return [this](const DeviceCmdRow &row) -> QCoro::Task<> {
      trace << "start " + row.id;
      // The row is a reference that is read again after this pause, so the drain must keep it
      // alive until the handler has finished.
      co_await QCoro::sleepFor(handlerPause);
      trace << "end " + row.id;
    };
  }
  QString drain(std::vector<DeviceCmdRow> commands, const QString &watermark = "",
                DeviceCmdSenderCheck fromOwner = everyoneIsOwner) {
    // Only "run_stop" has a handler in this table; a command of another kind finds none.
    return runTask(drainDeviceCmds(fetchOf(std::move(commands)), {{"run_stop", recorder()}}, nowMs, watermark,
                                   std::move(fromOwner)));
  }

  QStringList trace;
};

// A is exactly at the limit and runs. B is one millisecond older and does not, yet the watermark
// still moves on to B.
TEST_F(DeviceCmdDrainTest, TheAgeLimitIsInclusiveAndPassedOverCommandsMoveTheWatermark) {
  EXPECT_EQ(drain({command("A", deviceCmdMaxAgeMs), command("B", deviceCmdMaxAgeMs + 1)}), "B");
  EXPECT_EQ(trace, (QStringList{"start A", "end A"}));
}

TEST_F(DeviceCmdDrainTest, AStampAheadOfThisClockRuns) {
  EXPECT_EQ(drain({command("A", -5'000)}), "A");
  EXPECT_EQ(trace, (QStringList{"start A", "end A"}));
}

TEST_F(DeviceCmdDrainTest, AStampAtTheLowestValueIsTooOldNotAnOverflow) {
  DeviceCmdRow oldest = command("A", 0);
  // nowMs minus the lowest qint64 does not fit in a qint64, so a plain subtraction would overflow
  // and could make the oldest stamp look young.
  oldest.setVersion({std::numeric_limits<qint64>::min(), 0}, "0000000b");
  EXPECT_EQ(drain({oldest}), "A");
  EXPECT_TRUE(trace.isEmpty());
}

TEST_F(DeviceCmdDrainTest, AKindWithoutAHandlerIsPassedOver) {
  EXPECT_EQ(drain({command("A", 0, "caffeine_on"), command("B", 0)}), "B");
  EXPECT_EQ(trace, (QStringList{"start B", "end B"}));
  // Even when no command in the batch can run, the watermark leaves B for C.
  EXPECT_EQ(drain({command("C", 0, "caffeine_on")}, "B"), "C");
}

TEST_F(DeviceCmdDrainTest, WithoutCommandsTheGivenWatermarkComesBack) {
  EXPECT_EQ(drain({}), "");
  EXPECT_EQ(drain({}, "01HZZ"), "01HZZ");
  EXPECT_TRUE(trace.isEmpty());
}

TEST_F(DeviceCmdDrainTest, CommandsRunOneAfterTheOtherInTheGivenOrder) {
  EXPECT_EQ(drain({command("A", 0), command("B", 0)}, "0"), "B");
  // Handlers that overlapped would give "start B" before "end A".
  EXPECT_EQ(trace, (QStringList{"start A", "end A", "start B", "end B"}));
}

TEST_F(DeviceCmdDrainTest, ACommandNotFromTheOwnerIsPassedOverAndMovesTheWatermark) {
  QStringList asked;
  const DeviceCmdSenderCheck onlyB = [&](const QString &id) {
    asked << id;
    return id == "B";
  };
  EXPECT_EQ(drain({command("A", 0), command("B", 0), command("C", 0)}, "", onlyB), "C");
  EXPECT_EQ(trace, (QStringList{"start B", "end B"}));
  // The check receives the command's own id and is asked once for each command, in order, also
  // after a refusal.
  EXPECT_EQ(asked, (QStringList{"A", "B", "C"}));
}

TEST_F(DeviceCmdDrainTest, AFailingHandlerOrFetchEndsTheDrainWithoutAWatermark) {
  const DeviceCmdHandler failing = [this](const DeviceCmdRow &row) -> QCoro::Task<> {
    trace << "start " + row.id;
    co_await QCoro::sleepFor(handlerPause);
    throw std::runtime_error("handler broke");
  };
  // The failure reaches the caller in place of a watermark, so the caller learns of no new
  // position, not even A's.
  EXPECT_THROW(runTask(drainDeviceCmds(fetchOf({command("A", 0), command("B", 0)}), {{"run_stop", failing}},
                                       nowMs, "", everyoneIsOwner)),
               std::runtime_error);
  EXPECT_EQ(trace, (QStringList{"start A"})) << "nothing runs after the failure";

  const DeviceCmdFetch brokenFetch = []() -> QCoro::Task<std::vector<DeviceCmdRow>> {
    throw std::runtime_error("fetch broke");
    // Never reached, but the co_return makes this lambda a coroutine. The exception is then
    // carried by the task and thrown when it is awaited, not at the call.
    co_return std::vector<DeviceCmdRow>{};
  };
  EXPECT_THROW(runTask(drainDeviceCmds(brokenFetch, {}, nowMs, "W", everyoneIsOwner)), std::runtime_error);
}

} // namespace
} // namespace ostrel::test
