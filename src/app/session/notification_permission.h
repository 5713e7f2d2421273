#pragma once

#include "app/session/login_api.h"

#include <QCoro/QCoroTask>

namespace ostrel {

inline const QString kRequestingNotificationsLine = QStringLiteral("requesting notifications");

// After a sign-in: says so on the console; the push service that would go on to ask for the
// permission does not exist on this platform.
QCoro::Task<> requestNotifications(ConsoleLine console = &printConsoleLine);
// Before a sign-out: acts only with a push service, so it does nothing here.
QCoro::Task<> askNotificationPermission();

} // namespace ostrel
