// One source for the five plug-in libraries: OSTREL_PLUGIN_REGISTRATION names
// the registration function that each library exports.

#include "plugins/plugin_registration.h"

#if !defined(OSTREL_PLUGIN_REGISTRATION)
#error "OSTREL_PLUGIN_REGISTRATION must name the plug-in's registration function"
#endif

// The app reaches these facilities through its own layers, so the plug-in
// only takes the registrar the engine ties it to.
extern "C" void OSTREL_PLUGIN_REGISTRATION(OstrelPluginRegistrar *registrar) {
  static_cast<void>(registrar);
}
