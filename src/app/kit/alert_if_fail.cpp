/*
 * Runs user actions and shows their failures. The awaited form and the press handler both go
 * through runReporting, which catches the failure, turns it into text and picks an alert or a
 * notice. The asking screen is watched through a guarded pointer, so an action may outlast it, but
 * the Feedback is held by reference and must outlive every pending action.
 */
#include "app/kit/alert_if_fail.h"

#include "app/l10n/app_localizations.h"
#include "shared/ostrel_api.h"
#include "shared/utils/run_detached.h"

#include <QPointer>

namespace ostrel {

// The first matching handler wins: below DataApiError, a ForbiddenException would show its text()
// instead of its bare message.
QString failureMessage(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ForbiddenException &e) {
    return e.message();
  } catch (const DataApiError &e) {
    return e.text();
  } catch (const OstrelError &e) {
    return e.message();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

namespace {

// Whether the screen asking is still shown: the app's own (null) always is.
std::function<bool()> shownTest(const ScreenHolder *screen) {
  if (!screen)
    return [] { return true; };
  // The QPointer turns null when the holder is destroyed, so a deleted screen counts as not shown,
  // just like a closed one.
  return [holder = QPointer<const ScreenHolder>(screen)] { return holder && !holder->isClosed(); };
}

// The action is taken by value so that it lives in the coroutine's frame: its captures must last
// while its task is suspended, even if the press handler is gone.
QCoro::Task<> runReporting(Feedback &feedback, std::function<bool()> shown, Action action,
                           bool rethrowOnError) {
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure)
    co_return;
  const QString message = failureMessage(failure);
  // Asked only after the action has ended, so a screen closed in the meantime gets the notice.
  if (shown())
    feedback.alert(pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed")), message);
  else
    feedback.notice(message);
  if (rethrowOnError)
    std::rethrow_exception(failure);
}

} // namespace

QCoro::Task<> alertIfFailSync(Feedback &feedback, const ScreenHolder *screen, Action action,
                              bool rethrowOnError) {
  co_await runReporting(feedback, shownTest(screen), std::move(action), rethrowOnError);
}

std::function<void()> alertIfFail(Feedback &feedback, const ScreenHolder *screen, Action action,
                                  bool rethrowOnError) {
  return [&feedback, shown = shownTest(screen), action = std::move(action), rethrowOnError] {
    runDetached(runReporting(feedback, shown, action, rethrowOnError), QStringLiteral("an action"));
  };
}

void showAreYouSure(Feedback &feedback, const ScreenHolder *screen, const QString &title, Action action,
                    const std::optional<QString> &details) {
  const QString text = details.value_or(pick(QStringLiteral("Вы уверены?"), QStringLiteral("Are you sure?")));
  feedback.confirm(title, text, alertIfFail(feedback, screen, std::move(action)));
}

} // namespace ostrel
