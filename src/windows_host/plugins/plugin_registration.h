#pragma once

// The registration functions of the native plug-ins. Each takes the registrar
// that the engine gives for the plug-in's registrar name.

#include "engine_api.h"

// The five plug-ins in libraries of their own beside the executable.
#if defined(OSTREL_PLUGIN_BUILDING)
#define OSTREL_PLUGIN_API __declspec(dllexport)
#else
#define OSTREL_PLUGIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

OSTREL_PLUGIN_API void AutoUpdatePluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar);
OSTREL_PLUGIN_API void FileDialogPluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar);
OSTREL_PLUGIN_API void SecureStoragePluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar);
OSTREL_PLUGIN_API void SharePluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar);
OSTREL_PLUGIN_API void UrlLauncherPluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar);

// The push-messaging core is built into the executable, which exports it.
__declspec(dllexport) void PushCorePluginRegisterWithRegistrar(OstrelPluginRegistrar *registrar);

#ifdef __cplusplus
}
#endif
