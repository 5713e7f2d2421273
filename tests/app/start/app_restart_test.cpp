// The restart: the bots stop before the new copy starts, then the app ends with 0; a copy that
// cannot start leaves this one running with its bots started again.

#include "app/start/app_restart.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QStringList>

#include <chrono>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;

struct RestartRecord {
  QStringList steps;
  QStringList logged;

  // Each part records its step; the bots take a moment to stop, so an unawaited stop would show
  // up after the start.
  AppRestartParts parts(bool stopFails, bool startSucceeds) {
    return AppRestartParts{
        .stopAll = [this, stopFails](QString reason) -> QCoro::Task<> {
          co_await QCoro::sleepFor(5ms);
          steps << QStringLiteral("stopped: ") + reason;
          if (stopFails)
            throw std::runtime_error("a bot hung");
        },
        .startNewInstance =
            [this, startSucceeds] {
              steps << QStringLiteral("new instance");
              return startSucceeds;
            },
        .startAll = [this]() -> QCoro::Task<> {
          steps << QStringLiteral("bots started");
          co_return;
        },
        .exit = [this](int code) { steps << QStringLiteral("exit %1").arg(code); },
        .log = [this](const QString &line) { logged << line; },
    };
  }
};

TEST(AppRestart, StopsTheBotsThenStartsTheNewCopyThenExitsWithZeroAlsoWhenAStopFails) {
  for (const bool stopFails : {false, true}) {
    RestartRecord record;
    runTask(restartApp(record.parts(stopFails, true)));
    EXPECT_EQ(record.steps, (QStringList{QStringLiteral("stopped: выход из приложения"),
                                         QStringLiteral("new instance"), QStringLiteral("exit 0")}))
        << stopFails;
    EXPECT_EQ(record.logged, stopFails
                                 ? QStringList{QStringLiteral("выход: боты не остановились: a bot hung")}
                                 : QStringList{});
  }
}

TEST(AppRestart, ANewCopyThatCannotStartLeavesThisOneRunningWithItsBotsStartedAgain) {
  RestartRecord record;
  EXPECT_THROW(runTask(restartApp(record.parts(false, false))), std::runtime_error);
  EXPECT_EQ(record.steps, (QStringList{QStringLiteral("stopped: выход из приложения"),
                                       QStringLiteral("new instance"), QStringLiteral("bots started")}));
}

} // namespace
} // namespace ostrel
