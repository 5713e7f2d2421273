/*
 * Checks what the user is shown when an action fails, and whether the failure travels on to the
 * caller. The tests hand throwing coroutines to alertIfFailSync, to a confirmation or to a save
 * button, then compare the lines that RecordingFeedback collected, in order. The state of the
 * screen decides between an alert and a notice. The language is a global setting, so the fixture
 * turns Russian on for each test and off again afterwards.
 */
#include "app/kit/alert_if_fail.h"
#include "app/kit/save_button_holder.h"
#include "app/l10n/app_localizations.h"

#include "app/support/recording_feedback.h"
#include "shared/ostrel_api.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <stdexcept>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Wraps a throwing function as an action. The co_return makes the lambda a coroutine, so the
// exception is kept in the task and reaches whoever awaits it instead of leaving the call itself.
Action failingWith(std::function<void()> raise) {
  return [raise]() -> QCoro::Task<> {
    raise();
    co_return;
  };
}

class AlertIfFailTest : public ::testing::Test {
protected:
  void SetUp() override { ActiveLocalizations::instance().setRu(true); }
  void TearDown() override { ActiveLocalizations::instance().setRu(false); }

  RecordingFeedback feedback;
  ScreenHolder screen;
};

// Without the last argument the failure is thrown on after the alert; with false it ends there.
TEST_F(AlertIfFailTest, TheAlertTextByFailureAndTheFailureGoesOn) {
  const QString forbidden = QStringLiteral("Нет доступа к проекту");
  EXPECT_THROW(
      runTask(alertIfFailSync(feedback, &screen, failingWith([&] { throw ForbiddenException(forbidden); }))),
      ForbiddenException);
  runTask(alertIfFailSync(feedback, &screen,
                          failingWith([] { throw NotFoundException(QStringLiteral("Проект M")); }), false));
  runTask(
      alertIfFailSync(feedback, &screen, failingWith([] { throw std::runtime_error("disk full"); }), false));
  // A successful action adds no line, which is why four calls leave three alerts.
  runTask(alertIfFailSync(feedback, &screen, []() -> QCoro::Task<> { co_return; }));

  EXPECT_EQ(feedback.shown, (QStringList{"alert Не удалось! | Нет доступа к проекту",
                                         "alert Не удалось! | Ничего не найдено: Проект M",
                                         "alert Не удалось! | disk full"}));

  ActiveLocalizations::instance().setRu(false);
  // Only the title follows the language; the exception brings its own text. A null screen still
  // gets an alert, unlike one that has closed.
  runTask(alertIfFailSync(feedback, nullptr,
                          failingWith([] { throw NotFoundException(QStringLiteral("M")); }), false));
  EXPECT_EQ(feedback.shown.last(), "alert Failed | Ничего не найдено: M");
}

TEST_F(AlertIfFailTest, AScreenGoneMeanwhileGetsOnlyTheNotice) {
  auto gone = std::make_unique<ScreenHolder>();
  // Suspends for a millisecond before failing, which leaves time to destroy the screen while the
  // action is under way.
  const Action late = [&]() -> QCoro::Task<> {
    QTimer timer;
    timer.start(1);
    co_await timer;
    throw NotFoundException(QStringLiteral("M"));
  };
  // The task has started and waits on its timer when the screen is deleted on the next line.
  QCoro::Task<> running = alertIfFailSync(feedback, gone.get(), late, false);
  gone.reset();
  runTask(std::move(running));
  // Here the screen exists but is closed before the action begins, with the same outcome.
  screen.close();
  runTask(alertIfFailSync(feedback, &screen, late, false));
  EXPECT_EQ(feedback.shown, (QStringList{"notice Ничего не найдено: M", "notice Ничего не найдено: M"}));
}

TEST_F(AlertIfFailTest, AFailingConfirmationClosesFirstThenAlertsOverTheAskingScreen) {
  int runs = 0;
  showAreYouSure(feedback, &screen, QStringLiteral("Удалить?"), failingWith([&] {
                   ++runs;
                   throw BadRequestException(QStringLiteral("нельзя"));
                 }));
  // Asking alone runs nothing: the action waits for the answer.
  ASSERT_EQ(feedback.shown, QStringList{"confirm Удалить? | Вы уверены?"});
  feedback.answerYes();
  ASSERT_TRUE(waitUntil([&] { return feedback.shown.size() == 3; }));
  EXPECT_EQ(feedback.shown.mid(1),
            (QStringList{"closed", "alert Не удалось! | Некорректный запрос: нельзя"}));
  EXPECT_EQ(runs, 1);
}

TEST_F(AlertIfFailTest, ADoublePressRunsOnceAndAFailureFreesTheButton) {
  SaveButtonHolder button;
  int runs = 0;
  // Holds the first run open for 5 ms, so the second press arrives while it is unfinished.
  QTimer release;
  release.setSingleShot(true);
  const Action save = [&]() -> QCoro::Task<> {
    ++runs;
    release.start(5);
    co_await release;
    throw std::runtime_error("offline");
  };
  button.press(feedback, &screen, save);
  button.press(feedback, &screen, save);
  EXPECT_TRUE(button.saving());
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  // The failure must free the button as success would, or the user could not try again.
  EXPECT_FALSE(button.saving());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(feedback.shown, QStringList{"alert Не удалось! | offline"});
}

} // namespace
} // namespace ostrel
