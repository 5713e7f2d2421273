#pragma once

// The C interface through which the host starts and embeds the UI engine.
// Only C and Win32 types cross it, so that an engine built by another
// compiler can sit behind it. The engine library exports these functions.

#include <windows.h>

#if defined(OSTREL_ENGINE_BUILDING)
#define OSTREL_ENGINE_API __declspec(dllexport)
#else
#define OSTREL_ENGINE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OstrelViewController OstrelViewController;
typedef struct OstrelEngine OstrelEngine;
typedef struct OstrelView OstrelView;
typedef struct OstrelPluginRegistrar OstrelPluginRegistrar;

// What the engine runs: its asset folder, its Unicode data file, the app
// library, and the arguments handed to the app's entry point (UTF-8).
typedef struct {
  const wchar_t *assets_path;
  const wchar_t *icu_data_path;
  const wchar_t *app_library_path;
  int entrypoint_argc;
  const char *const *entrypoint_argv;
} OstrelEngineProject;

// A view controller of the given size in physical pixels, with its own engine
// running the project; the project is read during the call only. Null, or
// without an engine or a view, when the engine cannot start.
OSTREL_ENGINE_API OstrelViewController *ostrel_view_controller_create(int width, int height,
                                                                      const OstrelEngineProject *project);
// Releases the view, then the engine and every plug-in registered with it.
OSTREL_ENGINE_API void ostrel_view_controller_destroy(OstrelViewController *controller);
OSTREL_ENGINE_API OstrelEngine *ostrel_view_controller_engine(OstrelViewController *controller);
OSTREL_ENGINE_API OstrelView *ostrel_view_controller_view(OstrelViewController *controller);

// The view's native window, which the host makes its child content.
OSTREL_ENGINE_API HWND ostrel_view_window(OstrelView *view);

// Offers a message of the top-level window to the engine first. Returns TRUE
// when the engine handled it; *result then holds the window procedure's result.
OSTREL_ENGINE_API BOOL ostrel_engine_handle_top_level_message(OstrelEngine *engine, HWND window, UINT message,
                                                              WPARAM wparam, LPARAM lparam, LRESULT *result);
OSTREL_ENGINE_API void ostrel_engine_reload_system_fonts(OstrelEngine *engine);
// The registrar through which the plug-in of that registrar name registers.
OSTREL_ENGINE_API OstrelPluginRegistrar *ostrel_engine_plugin_registrar(OstrelEngine *engine,
                                                                        const char *plugin_name);

OSTREL_ENGINE_API UINT ostrel_monitor_dpi(HMONITOR monitor);
// Rebinds the engine's own output streams after the host has reopened stdout and stderr.
OSTREL_ENGINE_API void ostrel_resync_output_streams(void);

#ifdef __cplusplus
}
#endif
