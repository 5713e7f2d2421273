#pragma once

namespace ostrel {

// Asks the process-wide live socket for a connection to the service, with this app's platform and
// version; returns at once. Nothing is opened without a stored token or while a connection exists.
void connectLiveSocket();

} // namespace ostrel
