/*
 * Ties the live socket to the app's pause and resume. The overload with parts makes the
 * connections; the one without guards against a second registration, builds the app's listener and
 * passes in calls to the process-wide services.
 */
#include "app/live/live_lifecycle.h"

#include "app/live/connect_live_socket.h"
#include "app/local/net_watcher.h"
#include "app/local/sync_service.h"
#include "app/start/app_lifecycle.h"
#include "shared/live_socket.h"

#include <QCoreApplication>

namespace ostrel {

void manageLiveSocketByAppLifecycle(AppLifecycle &lifecycle, LiveLifecycleParts parts) {
  LiveSocket *const socket = &parts.socket;
  QObject::connect(&lifecycle, &AppLifecycle::paused, socket, [socket] { socket->disconnect(); });
  // The parts move into the closure and live as long as the connection, which Qt ends when the
  // socket, its context, is destroyed.
  QObject::connect(&lifecycle, &AppLifecycle::resumed, socket, [socket, parts = std::move(parts)] {
    socket->reviveIfStale();
    parts.connectLiveSocket();
    parts.pokeSync();
    parts.pokeNetWatcher();
  });
}

void manageLiveSocketByAppLifecycle() {
  static bool registered = false;
  if (registered)
    return;
  registered = true;
  // Owned by the application, so it goes before the services it calls.
  auto *lifecycle = new AppLifecycle(QCoreApplication::instance());
  manageLiveSocketByAppLifecycle(*lifecycle,
                                 LiveLifecycleParts{.socket = LiveSocket::instance(),
                                                    .connectLiveSocket = [] { connectLiveSocket(); },
                                                    .pokeSync = [] { SyncService::instance().poke(); },
                                                    .pokeNetWatcher = [] { NetWatcher::instance().poke(); }});
  // Comes last, so that the connections stand before the listener starts to follow the
  // application.
  lifecycle->followApplication();
}

} // namespace ostrel
