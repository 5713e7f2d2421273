#pragma once

#include "engine_api.h"

// The push-messaging service's core plug-in, built into the executable.
// The executable exports both of its registration functions: this one and the
// C entry PushCorePluginRegisterWithRegistrar.
class PushCorePlugin {
public:
  __declspec(dllexport) static void register_with_registrar(OstrelPluginRegistrar *registrar);
};
