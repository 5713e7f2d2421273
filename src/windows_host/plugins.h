#pragma once

#include "engine_api.h"

// Registers the six native plug-ins with the engine, each through the
// registrar of its registrar name, in the alphabetical order of those names.
void register_plugins(OstrelEngine *engine);
