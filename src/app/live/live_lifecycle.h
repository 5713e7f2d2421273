#pragma once

#include <functional>

namespace ostrel {

class AppLifecycle;
class LiveSocket;

// What the live socket's lifecycle listener works with; the references outlive the listener.
struct LiveLifecycleParts {
  LiveSocket &socket;
  std::function<void()> connectLiveSocket;
  std::function<void()> pokeSync;
  std::function<void()> pokeNetWatcher;
};

// Pause closes the live socket; resume rebuilds a stale connection, asks for one, and pokes the
// sync and the network watcher, in that order.
void manageLiveSocketByAppLifecycle(AppLifecycle &lifecycle, LiveLifecycleParts parts);

// The app's: a lifecycle listener of its own on the application's state, over the app's socket,
// sync service and network watcher. Registered once per process; later calls do nothing.
void manageLiveSocketByAppLifecycle();

} // namespace ostrel
