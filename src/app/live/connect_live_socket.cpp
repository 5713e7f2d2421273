/*
 * Connects the live socket in two layers. connectLiveSocket gathers the process-wide parts and
 * lets the work run detached; connectLiveSocketWith awaits it, handing the socket a callable for
 * platform and version rather than values read beforehand.
 */
#include "app/live/connect_live_socket.h"

#include "app/app_info.h"
#include "app/base_url.h"
#include "app/token_storage.h"
#include "shared/utils/run_detached.h"

namespace ostrel {

QCoro::Task<> connectLiveSocketWith(LiveSocket &socket, QString baseUrl,
                                    std::shared_ptr<TokenProvider> tokens, Preferences &preferences) {
  // The callable keeps this plain pointer, so it can be moved into the socket without any hold on
  // the preferences' life.
  Preferences *const appPreferences = &preferences;
  // A named local: GCC 12 destroys a temporary made inside a co_await twice.
  auto appInfo = [appPreferences]() -> QCoro::Task<std::optional<LiveSocketAppInfo>> {
    const AppInfo info = co_await getAppInfo(*appPreferences);
    co_return LiveSocketAppInfo{.platform = kAppPlatform, .version = info.app_version};
  };
  co_await socket.connect(std::move(baseUrl), std::move(tokens), std::move(appInfo));
}

void connectLiveSocket() {
  runDetached(connectLiveSocketWith(LiveSocket::instance(), ostrelBaseUrl(),
                                    std::make_shared<OstrelTokenProvider>(), Preferences::instance()),
              QStringLiteral("live socket connect"));
}

} // namespace ostrel
