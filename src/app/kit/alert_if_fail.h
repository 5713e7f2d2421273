#pragma once

#include "app/kit/feedback.h"
#include "app/kit/screen_holder.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace ostrel {

// A user action.
using Action = std::function<QCoro::Task<>()>;

// The text a failure shows: a ForbiddenException's message alone, another data API failure's
// text ("Ничего не найдено: " + message, …), any other failure's what().
QString failureMessage(const std::exception_ptr &failure);

// Runs the action; a failure shows the "Не удалось!" / "Failed" alert while `screen` is shown
// (its holder lives unclosed; a null screen is the app's own, shown while the app runs), else
// only the notice, and is then raised again unless `rethrowOnError` is false.
QCoro::Task<> alertIfFailSync(Feedback &feedback, const ScreenHolder *screen, Action action,
                              bool rethrowOnError = true);
// A press handler that runs alertIfFailSync without waiting; a raised failure ends in the
// app's handler of uncaught failures.
std::function<void()> alertIfFail(Feedback &feedback, const ScreenHolder *screen, Action action,
                                  bool rethrowOnError = true);
// Asks "Вы уверены?" / "Are you sure?" (or `details`) under `title`; "Да" / "Yes" runs the
// action through alertIfFail on the asking screen, with the dialog already gone.
void showAreYouSure(Feedback &feedback, const ScreenHolder *screen, const QString &title, Action action,
                    const std::optional<QString> &details = std::nullopt);

} // namespace ostrel
