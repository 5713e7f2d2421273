#include "app/kit/once_per_turn.h"
#include "app/kit/turn_queue.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace ostrel {
namespace {

using namespace ostrel::test;

// The screens' reloads that one write's changes ask for in one turn (a screen's own coalesced
// reload, another's timer's) run in turns of their own, the timers due meanwhile served between
// them: they ran back to back in one turn, the window unanswered meanwhile.
TEST(TurnQueueTest, ReloadsAskedInOneTurnRunInTurnsOfTheirOwnWithTheDueTimersBetween) {
  QObject counts;
  QObject board;
  QObject list;
  std::vector<QString> order;
  QTimer due;
  due.setSingleShot(true);
  due.setInterval(0);
  QObject::connect(&due, &QTimer::timeout, [&] { order.push_back(QStringLiteral("timer")); });
  OncePerTurn countsRefresh(&counts, [&] {
    order.push_back(QStringLiteral("counts"));
    due.start();
  });
  OncePerTurn boardReload(&board, [&] { order.push_back(QStringLiteral("board")); });
  countsRefresh.request();
  boardReload.request();
  TurnQueue::instance().run(&list, [&] { order.push_back(QStringLiteral("list")); });

  ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("counts"), QStringLiteral("timer"),
                                         QStringLiteral("board"), QStringLiteral("list")}));
}

TEST(TurnQueueTest, TheReloadOfAScreenGoneMeanwhileDoesNotRunAndTheNextDoes) {
  auto gone = std::make_unique<QObject>();
  QObject stays;
  std::vector<QString> ran;
  TurnQueue::instance().run(gone.get(), [&] { ran.push_back(QStringLiteral("gone")); });
  TurnQueue::instance().run(&stays, [&] { ran.push_back(QStringLiteral("stays")); });
  gone.reset();

  ASSERT_TRUE(waitUntil([&] { return !ran.empty(); }));
  EXPECT_EQ(ran, std::vector<QString>{QStringLiteral("stays")});
}

} // namespace
} // namespace ostrel
