#pragma once

#include "platform/preferences.h"
#include "shared/live_socket.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace ostrel {

// Asks the process-wide live socket for a connection to the service, with this app's platform and
// version; returns at once. Nothing is opened without a stored token or while a connection exists.
void connectLiveSocket();

// The same with every part given: asks `socket` for a connection to `baseUrl` with the token of
// `tokens` and the version of getAppInfo over `preferences`, which must outlive the wait.
QCoro::Task<> connectLiveSocketWith(LiveSocket &socket, QString baseUrl,
                                    std::shared_ptr<TokenProvider> tokens, Preferences &preferences);

} // namespace ostrel
