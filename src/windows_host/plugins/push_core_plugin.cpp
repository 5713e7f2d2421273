#include "plugins/push_core_plugin.h"

#include "plugins/plugin_registration.h"

// This platform has no push configuration: the app finds the service off, so
// the plug-in only takes its registrar.
void PushCorePlugin::register_with_registrar(OstrelPluginRegistrar *registrar) {
  static_cast<void>(registrar);
}

extern "C" void PushCorePluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar) {
  PushCorePlugin::register_with_registrar(registrar);
}
