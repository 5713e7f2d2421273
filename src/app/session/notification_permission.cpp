/*
 * Both steps finish without waiting, yet stay coroutines so that callers can co_await them.
 */
#include "app/session/notification_permission.h"

namespace ostrel {

QCoro::Task<> requestNotifications(ConsoleLine console) {
  console(kRequestingNotificationsLine);
  co_return;
}

QCoro::Task<> askNotificationPermission() {
  co_return;
}

} // namespace ostrel
