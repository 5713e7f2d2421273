/*
 * Checks how a sync state becomes the chip's text and error look, the title's text and its moving
 * dots, first in plain C++ and then in QML. A hand-driven feed delivers states to the holders
 * synchronously, so a case can read the result right after sending. The language and theme are
 * process-wide; the fixture's restorer puts them back after each of its cases. One table of chip
 * states serves both the text test and the final screenshots, where its order must match the order
 * of the items on screen.
 */
#include "app/kit/dots_holder.h"
#include "app/sync_status/sync_status.h"

#include "app/support/qml_view.h"
#include "app/support/sync_state_feed.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <chrono>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

// The seconds are there to be dropped: 09:05:42 must show as 09:05, with the hour padded to two
// digits. It must stay above kChipCases, which copies it while the file's globals are initialized
// from top to bottom.
const QDateTime kLastSync(QDate(2026, 12, 15), QTime(9, 5, 42));

SyncState state(SyncPhase phase, qint64 pending = 0, std::optional<QDateTime> lastSync = std::nullopt,
                std::optional<QString> error = std::nullopt) {
  return {.phase = phase, .pendingOps = pending, .lastSync = lastSync, .error = error};
}

// The chip's states, each with its Russian and English text and whether it looks like an error.
struct ChipCase {
  // Empty stands for no sync state at all, which the chip shows as being offline.
  std::optional<SyncState> state;
  const char *ru;
  const char *en;
  bool error;
};
// Waiting ops take over the text when idle or backing off, but not while syncing: backingOff with
// 3 reads "3 waiting for network" and still looks like an error, while syncing with 2 reads
// "syncing…". Russian needs the counts 1, 3 and 21, because 1 and 21 take "ждёт" and 3 takes
// "ждут". Idle with nothing pending and no last sync reads as syncing. An error beside a last sync
// changes the look and leaves the text.
const ChipCase kChipCases[] = {
    {std::nullopt, "без сети", "offline", false},
    {state(SyncPhase::authError), "ошибка синка", "sync error", true},
    {state(SyncPhase::backingOff), "ошибка синка", "sync error", true},
    {state(SyncPhase::backingOff, 3), "3 ждут сети", "3 waiting for network", true},
    {state(SyncPhase::syncing, 2), "синхронизация…", "syncing…", false},
    {state(SyncPhase::idle, 1), "1 ждёт сети", "1 waiting for network", false},
    {state(SyncPhase::idle, 3), "3 ждут сети", "3 waiting for network", false},
    {state(SyncPhase::idle, 21), "21 ждёт сети", "21 waiting for network", false},
    {state(SyncPhase::idle), "синхронизация…", "syncing…", false},
    {state(SyncPhase::idle, 0, kLastSync), "синхронизировано 09:05", "synced 09:05", false},
    {state(SyncPhase::idle, 0, kLastSync, QStringLiteral("disk full")), "синхронизировано 09:05",
     "synced 09:05", true},
};

// Uses its own Russian and English tables, so it neither depends on the active language nor
// changes it.
TEST(SyncStatusText, EveryRowInBothLanguagesWithItsLook) {
  const AppLocalizationsRu ru;
  const AppLocalizationsEn en;
  for (const ChipCase &c : kChipCases) {
    EXPECT_EQ(syncStatusText(ru, c.state), QString::fromUtf8(c.ru));
    EXPECT_EQ(syncStatusText(en, c.state), QString::fromUtf8(c.en));
    EXPECT_EQ(syncStatusIsError(c.state), c.error) << c.en;
  }
}

// The restorer is declared first and so destroyed last, after the feed.
class SyncHoldersTest : public ::testing::Test {
protected:
  // A watcher whose probe fails while `reachable` is false; "tun0" is up when `vpn`.
  std::unique_ptr<NetWatcher> watcherIn(NetWatchState wanted) {
    // Offline and a blocking VPN both fail the probe; what sets them apart is whether a tunnel
    // interface is listed. The lambdas capture by value because the watcher outlives this
    // function's locals.
    const bool vpn = wanted == NetWatchState::vpnBlocking;
    auto watcher = std::make_unique<NetWatcher>(
        [wanted]() -> QCoro::Task<bool> { co_return wanted == NetWatchState::ok; },
        [vpn]() -> QCoro::Task<QList<NetInterface>> {
          if (vpn)
            co_return QList<NetInterface>{{QStringLiteral("tun0"), {}, {QStringLiteral("10.8.0.2")}}};
          co_return QList<NetInterface>{};
        });
    // The ticks are run by hand, so the state is settled before the watcher is handed out and no
    // case waits for a timer. A wrong state is reported, but the watcher is still returned.
    runTask(watcher->tick());
    runTask(watcher->tick());
    EXPECT_EQ(watcher->state(), wanted);
    return watcher;
  }

  test::LookRestorer restorer;
  test::SyncStateFeed feed;
};

TEST_F(SyncHoldersTest, TheChipFollowsTheStreamAndTheLanguageUntilClosed) {
  test::setRu(true);
  SyncChipHolder chip(feed.states(), std::nullopt);
  EXPECT_EQ(chip.text(), QStringLiteral("без сети"));
  QSignalSpy changed(&chip, &SyncChipHolder::changed);
  feed.send(state(SyncPhase::backingOff));
  EXPECT_EQ(chip.text(), QStringLiteral("ошибка синка"));
  EXPECT_TRUE(chip.error());
  test::setRu(false);
  EXPECT_EQ(chip.text(), QStringLiteral("sync error"));
  // One change for the state and one for the switch of language.
  EXPECT_EQ(changed.size(), 2);

  chip.close();
  EXPECT_FALSE(feed.hasListeners());
  feed.send(state(SyncPhase::syncing));
  test::setRu(true);
  // Still 2, although both a state and a language switch came after the close: closing ends the
  // reaction to either.
  EXPECT_EQ(changed.size(), 2);

  SyncChipHolder running(feed.states(), state(SyncPhase::idle, 3));
  EXPECT_EQ(running.text(), QStringLiteral("3 ждут сети")) << "the engine's state until the first delivery";
}

TEST_F(SyncHoldersTest, TheTitleSaysConnectingUpdatingOrProjects) {
  struct Case {
    NetWatchState net;
    std::optional<SyncState> sync;
    const char *ru;
    const char *en;
    bool animated;
  };
  // The network is judged before the sync, so a blocked VPN says "Connecting" even while syncing.
  // With the network up, backing off counts as updating when ops are waiting (2 here) and falls
  // back to the plain title when none are. The dots move for "Connecting" and "Updating", not for
  // "Projects".
  const Case cases[] = {
      {NetWatchState::offline, state(SyncPhase::idle), "Соединение", "Connecting", true},
      {NetWatchState::vpnBlocking, state(SyncPhase::syncing), "Соединение", "Connecting", true},
      {NetWatchState::ok, state(SyncPhase::syncing), "Обновление", "Updating", true},
      {NetWatchState::ok, state(SyncPhase::backingOff, 2), "Обновление", "Updating", true},
      {NetWatchState::ok, state(SyncPhase::idle, 0, kLastSync), "Проекты", "Projects", false},
      {NetWatchState::ok, state(SyncPhase::backingOff), "Проекты", "Projects", false},
      {NetWatchState::ok, std::nullopt, "Проекты", "Projects", false},
  };
  for (const Case &c : cases) {
    // Declared before the title, which refers to it, so it is destroyed after the title.
    const std::unique_ptr<NetWatcher> watcher = watcherIn(c.net);
    SyncTitleHolder title(feed.states(), c.sync, *watcher);
    test::setRu(true);
    EXPECT_EQ(title.text(), QString::fromUtf8(c.ru));
    test::setRu(false);
    EXPECT_EQ(title.text(), QString::fromUtf8(c.en));
    EXPECT_EQ(title.animated(), c.animated) << c.en;
  }

  const std::unique_ptr<NetWatcher> watcher = watcherIn(NetWatchState::ok);
  SyncTitleHolder title(feed.states(), std::nullopt, *watcher);
  feed.send(state(SyncPhase::syncing));
  // English, because the loop above ended with setRu(false).
  EXPECT_EQ(title.text(), QStringLiteral("Updating"));
  title.close();
  feed.send(state(SyncPhase::idle));
  EXPECT_EQ(title.text(), QStringLiteral("Updating")) << "closed: no more states";
  EXPECT_FALSE(feed.hasListeners());
}

TEST(Dots, FourLooksOneStepApartUntilClosed) {
  constexpr auto kStep = 15ms;
  DotsHolder dots(kStep);
  dots.setText(QStringLiteral("Обновление"));
  EXPECT_FALSE(dots.timerActive()) << "moves only once shown";
  // The list starts with the look before the first step, and each change adds one. Five entries
  // therefore cover the looks with 0, 1, 2 and 3 dots and the return to 0.
  QStringList looks{dots.shown()};
  QObject::connect(&dots, &DotsHolder::changed, [&] { looks << dots.shown(); });
  dots.start();
  ASSERT_TRUE(waitUntil([&] { return looks.size() >= 5; }));
  EXPECT_EQ(looks.mid(0, 5),
            (QStringList{"Обновление", "Обновление.", "Обновление..", "Обновление...", "Обновление"}));

  dots.setRunning(false);
  EXPECT_EQ(dots.shown(), QStringLiteral("Обновление"));
  EXPECT_FALSE(dots.timerActive());
  // Set running again so that close has an active timer to stop.
  dots.setRunning(true);
  dots.close();
  EXPECT_FALSE(dots.timerActive());
  const qsizetype seen = looks.size();
  // Three steps (45 ms) in which a timer that was still running would have added looks.
  runTask(QCoro::sleepFor(kStep * 3));
  EXPECT_EQ(looks.size(), seen);
}

TEST(DotsInQml, TheTimerStopsWhenTheTextIsRemoved) {
  DotsHolder::setDefaultStep(15ms);
  test::QmlView view;
  ASSERT_TRUE(view.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item {
    property alias shownText: dotsText.text
    DotsText { id: dotsText; objectName: "dots"; baseText: "Соединение" }
}
)"));
  // The default is shared by the whole process, so it goes back as soon as the text has been
  // created. The wait for two dots below then relies on the holder having kept its 15 ms step.
  DotsHolder::setDefaultStep(DotsHolder::kDotStep);
  QQuickItem *const text = view.find(QStringLiteral("dots"));
  ASSERT_NE(text, nullptr);
  auto *const dots = text->property("dots").value<DotsHolder *>();
  ASSERT_NE(dots, nullptr);
  // Two dots prove that the timer is running before the text is deleted.
  ASSERT_TRUE(waitUntil([&] { return text->property("text").toString() == QStringLiteral("Соединение.."); }));
  // The holder may or may not be destroyed together with the text, and the guarded pointer allows
  // for both. What matters is that no timer goes on running.
  const QPointer<DotsHolder> holder(dots);
  delete text;
  EXPECT_TRUE(!holder || !holder->timerActive());
}

// Every chip state and every title state, in both languages and both themes.
TEST_F(SyncHoldersTest, ChipsAndTitlesLookRightInEveryLanguageAndTheme) {
  // Holders and watchers are declared before the view, so they outlive the QML that is bound to
  // them. These are std::vector because QList cannot hold move-only pointers.
  std::vector<std::unique_ptr<QObject>> holders;
  QVariantList chips;
  for (const ChipCase &c : kChipCases) {
    holders.push_back(std::make_unique<SyncChipHolder>(feed.states(), c.state));
    chips << QVariant::fromValue(holders.back().get());
  }
  std::vector<std::unique_ptr<NetWatcher>> watchers;
  QVariantList titles;
  const std::pair<NetWatchState, std::optional<SyncState>> titleCases[] = {
      {NetWatchState::offline, state(SyncPhase::idle)},
      {NetWatchState::vpnBlocking, state(SyncPhase::idle)},
      {NetWatchState::ok, state(SyncPhase::syncing)},
      {NetWatchState::ok, state(SyncPhase::idle, 0, kLastSync)},
  };
  for (const auto &[net, sync] : titleCases) {
    watchers.push_back(watcherIn(net));
    holders.push_back(std::make_unique<SyncTitleHolder>(feed.states(), sync, *watchers.back()));
    titles << QVariant::fromValue(holders.back().get());
  }

  test::QmlView view;
  ASSERT_TRUE(view.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Row {
    required property var chips
    required property var titles
    x: 16; y: 16
    spacing: 32
    Column {
        spacing: 8
        Repeater {
            model: chips
            SyncStatusChip { required property var modelData; holder: modelData }
        }
    }
    Column {
        spacing: 12
        Repeater {
            model: titles
            SyncAwareTitle { required property var modelData; holder: modelData; width: 220 }
        }
    }
}
)",
                              {{QStringLiteral("chips"), chips}, {QStringLiteral("titles"), titles}}));
  view.resize(460, 340);
  // The same items stay loaded through all four rounds, so the texts and colors have to follow the
  // switches live. The first round writes sync_status_ru_light.png.
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QList<QQuickItem *> texts = view.findAll(QStringLiteral("syncChipText"));
      // The size is asserted before the loop indexes kChipCases by position. The match holds
      // because findAll follows the visual tree, where the Repeater keeps the order of its model.
      ASSERT_EQ(texts.size(), std::size(kChipCases));
      for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i]->property("text").toString(),
                  QString::fromUtf8(ru ? kChipCases[i].ru : kChipCases[i].en));
      const QList<QQuickItem *> shown = view.findAll(QStringLiteral("syncAwareTitle"));
      ASSERT_EQ(shown.size(), std::size(titleCases));
      // The last title is the one without moving dots, so its text is the same at whatever moment
      // it is read.
      EXPECT_TRUE(shown.last()->property("text").toString() ==
                  (ru ? QStringLiteral("Проекты") : QStringLiteral("Projects")));
      // The result can be dropped, since screenshot reports its own failures. It also waits for
      // popups and finite animations to end before taking the picture.
      view.screenshot(QStringLiteral("sync_status_%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light"));
    }
  }
}

} // namespace
} // namespace ostrel
