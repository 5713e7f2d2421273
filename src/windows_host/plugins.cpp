/*
 * Registers the native plug-ins by walking a constant table, so a new plug-in needs a row there
 * and a declaration in plugin_registration.h.
 */
#include "plugins.h"

#include "plugins/plugin_registration.h"

#include <array>

namespace {

// Both fields must belong to the same plug-in: the registrar looked up under the name is handed
// straight to the function.
struct NativePlugin {
  const char *registrar_name;
  void (*register_with_registrar)(OstrelPluginRegistrar *registrar);
};

// Not constexpr: the addresses of imported functions are known only at load time.
const std::array kNativePlugins{
    NativePlugin{"AutoUpdatePlugin", AutoUpdatePluginRegisterWithRegistrar},
    NativePlugin{"FileDialogPlugin", FileDialogPluginRegisterWithRegistrar},
    NativePlugin{"PushCorePlugin", PushCorePluginRegisterWithRegistrar},
    NativePlugin{"SecureStoragePlugin", SecureStoragePluginRegisterWithRegistrar},
    NativePlugin{"SharePlugin", SharePluginRegisterWithRegistrar},
    NativePlugin{"UrlLauncherPlugin", UrlLauncherPluginRegisterWithRegistrar},
};

} // namespace

void register_plugins(OstrelEngine *engine) {
  for (const NativePlugin &plugin : kNativePlugins) {
    plugin.register_with_registrar(ostrel_engine_plugin_registrar(engine, plugin.registrar_name));
  }
}
