#pragma once

namespace ostrel {

// Whether the push-messaging and analytics service is up. It never comes up on
// this host, so usage events are never recorded.
bool pushServiceReady();

// Records a usage event when that service is ready.
void ostrelEvent();

} // namespace ostrel
