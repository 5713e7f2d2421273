#pragma once

#include "shared/live_socket.h"
#include "shared/ostrel_api.h"
#include "shared/utils/run_detached.h"

#include <functional>
#include <memory>

namespace ostrel::test {

// What the app's sync service calls to open the live socket: a connection to the service's
// "/ws" that introduces itself as the Windows desktop app, as the app does.
inline std::function<void()>
desktopLiveSocketConnector(LiveSocket &socket, std::function<QString()> baseUrl,
                           std::function<std::shared_ptr<TokenProvider>()> tokens) {
  return [&socket, baseUrl = std::move(baseUrl), tokens = std::move(tokens)] {
    runDetached(socket.connect(baseUrl(), tokens(),
                               []() -> QCoro::Task<std::optional<LiveSocketAppInfo>> {
                                 co_return LiveSocketAppInfo{.platform = QStringLiteral("windows")};
                               }),
                QStringLiteral("test live socket"));
  };
}

} // namespace ostrel::test
