#pragma once

#include <QCoro/QCoroTask>

namespace ostrel {

class Navigator;
class Ostrel;
class Session;

// The Settings screen's log-out: signs out, then the sign-in screen is the only page.
QCoro::Task<> signOutFromSettings(Session &session, Navigator &navigator);
// The Settings screen's account deletion: the service deletes the account, then its local half
// goes and the sign-in screen is pushed over the current ones. When the service refuses,
// nothing local is removed and the failure is raised.
QCoro::Task<> deleteAccountFromSettings(Session &session, Ostrel &service, Navigator &navigator);

} // namespace ostrel
