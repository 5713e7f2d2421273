#include "app/cloud_ostrel.h"

#include "app/base_url.h"
#include "app/token_storage.h"
#include "shared/live_socket.h"

#include <QCoreApplication>
#include <QObject>

namespace ostrel {
namespace {

// Holds the client as a child of the application, like the live socket and the sync service:
// its network manager then goes with the application object, before the event loop's
// machinery does, not after it as a function-local static would.
class CloudOstrelOwner final : public QObject {
public:
  explicit CloudOstrelOwner(QObject *parent)
      : QObject(parent), client(ostrelBaseUrl(), std::make_shared<OstrelTokenProvider>(),
                                [] { return LiveSocket::instance().connectionId(); }) {}

  Ostrel client;
};

} // namespace

Ostrel &cloudOstrel() {
  static CloudOstrelOwner *const owner = new CloudOstrelOwner(QCoreApplication::instance());
  return owner->client;
}

} // namespace ostrel
