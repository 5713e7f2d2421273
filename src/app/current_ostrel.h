#pragma once

#include "shared/ostrel_api.h"

namespace ostrel {

class LocalMode;

// The data API object for a screen's next call: local mode's replica-backed API while local
// mode is on, else `cloud`. Fails (StateError) while local mode is on but its API does not
// exist yet (the first fill has not learnt the owner). Ask at each call; never keep it.
OstrelApi &ostrel(const LocalMode &localMode, OstrelApi &cloud);
// The same over the app's local mode and REST client.
OstrelApi &ostrel();

} // namespace ostrel
