/*
 * Asks the native side for the launch-at-login status at construction and switches it on request,
 * both in detached coroutines. Until the status arrives `m_value` is empty and `set` does nothing,
 * so a change starts only from a known value. Each coroutine checks a guarded pointer after its
 * wait, since the holder can be closed or destroyed meanwhile.
 */
#include "app/page/bots/login_item_toggle.h"

#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/kit/feedback.h"
#include "app/l10n/app_localizations.h"
#include "app/local/mac_life.h"
#include "shared/utils/run_detached.h"

#include <QPointer>

#include <exception>

namespace ostrel {

LoginItemToggle::LoginItemToggle(QObject *parent)
    : LoginItemToggle(MacLife::instance(), AppOverlay::instance(), parent) {}

LoginItemToggle::LoginItemToggle(MacLife &life, Feedback &feedback, QObject *parent)
    : ScreenHolder(parent), m_life(life), m_feedback(feedback) {
  runDetached(ask(), QStringLiteral("the launch-at-login status"));
}

LoginItemToggle::~LoginItemToggle() {
  close();
}

QCoro::Task<> LoginItemToggle::ask() {
  const QPointer<LoginItemToggle> self(this);
  MacLife &life = m_life;
  const std::optional<bool> status = co_await life.loginItemStatus();
  if (!self || self->isClosed() || !status)
    co_return;
  self->m_value = status;
  emit self->changed();
}

void LoginItemToggle::set(bool enabled) {
  if (isClosed() || m_busy || !m_value)
    return;
  runDetached(change(enabled), QStringLiteral("switching the launch at login"));
}

QCoro::Task<> LoginItemToggle::change(bool enabled) {
  const QPointer<LoginItemToggle> self(this);
  MacLife &life = m_life;
  // Set before the wait, so that a second `set` returns early while this switch is under way.
  m_busy = true;
  emit changed();
  // Kept until after the closed check, so neither outcome touches a holder that is gone.
  std::exception_ptr failure;
  try {
    co_await life.loginItemSet(enabled);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || self->isClosed())
    co_return;
  if (failure)
    self->m_feedback.alert(pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed")),
                           failureMessage(failure));
  else
    self->m_value = enabled;
  self->m_busy = false;
  emit self->changed();
}

} // namespace ostrel
