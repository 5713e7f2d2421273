#include "app/cloud_ostrel.h"

#include "app/base_url.h"
#include "app/token_storage.h"
#include "shared/live_socket.h"

namespace ostrel {

Ostrel &cloudOstrel() {
  static Ostrel client(ostrelBaseUrl(), std::make_shared<OstrelTokenProvider>(),
                       [] { return LiveSocket::instance().connectionId(); });
  return client;
}

} // namespace ostrel
