/*
 * Ties the ends of a session to navigation: each action awaits its steps in turn, so the sign-in
 * screen opens only after the local account is gone, and a step that throws leaves the current
 * screen in place.
 */
#include "app/session/settings_session_actions.h"

#include "app/nav/navigation.h"
#include "app/session/notification_permission.h"
#include "app/session/session.h"
#include "shared/ostrel.h"

namespace ostrel {
namespace {

const QString kLoginLocation = QStringLiteral("/login");

} // namespace

QCoro::Task<> signOutFromSettings(Session &session, Navigator &navigator) {
  co_await askNotificationPermission();
  co_await session.signOut();
  navigator.navigate(kLoginLocation, true);
}

QCoro::Task<> deleteAccountFromSettings(Session &session, Ostrel &service, Navigator &navigator) {
  co_await service.deleteAccount();
  co_await session.deleteAccount();
  navigator.navigate(kLoginLocation);
}

} // namespace ostrel
