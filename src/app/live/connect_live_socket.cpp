#include "app/live/connect_live_socket.h"

#include "app/app_info.h"
#include "app/base_url.h"
#include "app/token_storage.h"
#include "shared/live_socket.h"
#include "shared/utils/run_detached.h"

#include <memory>

namespace ostrel {
namespace {

QCoro::Task<std::optional<LiveSocketAppInfo>> liveSocketAppInfo() {
  const AppInfo info = co_await getAppInfo();
  co_return LiveSocketAppInfo{.platform = kAppPlatform, .version = info.app_version};
}

} // namespace

void connectLiveSocket() {
  runDetached(LiveSocket::instance().connect(ostrelBaseUrl(), std::make_shared<OstrelTokenProvider>(),
                                             &liveSocketAppInfo),
              QStringLiteral("live socket connect"));
}

} // namespace ostrel
