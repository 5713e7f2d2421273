// A stand-in for the UI engine behind engine_api.h. It shows what the host did
// (arguments, plug-in registrars, the window and its DPI handling, focus, COM)
// by writing one "key=value" line per fact into the file that
// OSTREL_STUB_REPORT names, then drives the host's window through its messages
// and closes it.
//
// OSTREL_STUB_DPI: the DPI of every monitor (96 when unset).
// OSTREL_STUB_FAIL=no-view: the view controller has an engine but no view.

#include "engine_api.h"

#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Gives the opaque registrar pointer something to point at: the name it was requested under.
struct OstrelPluginRegistrar {
  std::string name;
};

struct OstrelEngine {
  int font_reloads = 0;
  std::vector<std::string> hook_calls;
  // Callers keep raw pointers to these entries. A map never relocates its elements on insertion,
  // so a registrar handed out earlier stays valid while later ones are added.
  std::map<std::string, OstrelPluginRegistrar> registrars;
};

struct OstrelView {
  HWND window = nullptr;
};

// Owns the engine by value and the view by pointer. The view window keeps the engine's address, so
// a controller must stay at one heap address for its whole life. A null view is the "no-view"
// failure case.
struct OstrelViewController {
  OstrelEngine engine;
  std::unique_ptr<OstrelView> view;
};

namespace {

// Posted to the view once it exists; handled in the host's message loop, when
// the window is fully set up.
constexpr UINT kRunScenario = WM_APP + 1;
// A message that the engine's top-level hook handles itself, with this result.
constexpr UINT kHookedMessage = WM_APP + 2;
constexpr LRESULT kHookedResult = 4242;

constexpr wchar_t kViewClassName[] = L"OSTREL_STUB_VIEW";

// Returns the variable's value, or an empty string when it is unset or empty. The first call
// returns the size with the terminator, the second the length without it, so the resize drops the
// terminator: "144" gives 4, then 3.
std::wstring environment(const wchar_t *name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Passing -1 makes the length include the terminator, which pop_back then removes: a two-byte
// Cyrillic letter gives length 3 and a two-byte result. A failed conversion gives length 0, and
// the one-character buffer is popped to an empty string.
std::string utf8(const wchar_t *text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.pop_back();
  return result;
}

// Appends one line and closes the file at once, so lines keep call order and earlier ones survive
// a crash of the host. Repeating a key adds another line, which is how lists such as the arguments
// are reported. Without a report path it does nothing.
void report(const std::string &key, const std::string &value) {
  const std::wstring path = environment(L"OSTREL_STUB_REPORT");
  if (path.empty()) {
    return;
  }
  // Binary mode keeps the line ending a bare "\n" instead of a carriage return and line feed.
  if (FILE *file = _wfopen(path.c_str(), L"ab")) {
    std::fprintf(file, "%s=%s\n", key.c_str(), value.c_str());
    std::fclose(file);
  }
}

std::string text(const RECT &rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
         std::to_string(rect.bottom);
}

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

RECT client_rect(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// The view's rectangle in its parent's client coordinates.
RECT view_rect(HWND view) {
  RECT rect = window_rect(view);
  // A RECT has the layout of two POINTs, so both corners are mapped from screen coordinates in one
  // call.
  MapWindowPoints(HWND_DESKTOP, GetParent(view), reinterpret_cast<POINT *>(&rect), 2);
  return rect;
}

std::string window_class(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return utf8(name);
}

std::string window_title(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return utf8(title);
}

// Gives the report's name for a message, or an empty string for one that the hook must not record.
std::string message_name(UINT message) {
  switch (message) {
  case WM_DPICHANGED:
    return "dpi-changed";
  case WM_SIZE:
    return "size";
  case WM_ACTIVATE:
    return "activate";
  case WM_FONTCHANGE:
    return "font-change";
  case kHookedMessage:
    return "hooked";
  default:
    return {};
  }
}

// Hook calls are recorded only for the messages the scenario sends.
bool g_scenario_running = false;

// Reports the window as the host set it up, then sends it one message at a time and reports the
// effect. SendMessageW returns only after the host has handled the message, so each following
// report sees the finished result.
void run_scenario(HWND view) {
  // By now the host has adopted the view, so the root ancestor is the host's top-level window.
  const HWND top = GetAncestor(view, GA_ROOT);
  auto *const engine = reinterpret_cast<OstrelEngine *>(GetWindowLongPtrW(view, GWLP_USERDATA));

  report("class", window_class(top));
  report("title", window_title(top));
  report("class_style", std::to_string(GetClassLongPtrW(top, GCL_STYLE)));
  report("class_icon", GetClassLongPtrW(top, GCLP_HICON) != 0 ? "yes" : "no");
  // Loading a system cursor with a null instance returns a shared handle, so comparing handles is
  // enough.
  report("class_cursor",
         reinterpret_cast<HCURSOR>(GetClassLongPtrW(top, GCLP_HCURSOR)) == LoadCursorW(nullptr, IDC_ARROW)
             ? "arrow"
             : "other");
  report("class_brush", GetClassLongPtrW(top, GCLP_HBRBACKGROUND) == 0 ? "none" : "some");
  report("class_extra_bytes", std::to_string(GetClassLongPtrW(top, GCL_CBCLSEXTRA)) + "," +
                                  std::to_string(GetClassLongPtrW(top, GCL_CBWNDEXTRA)));
  report("menu", GetMenu(top) == nullptr ? "none" : "some");
  const LONG_PTR style = GetWindowLongPtrW(top, GWL_STYLE);
  // The mask has several bits, so it is compared with itself: a plain non-zero test would pass
  // with just one of the styles present.
  report("overlapped_and_visible",
         (style & (WS_OVERLAPPEDWINDOW | WS_VISIBLE)) == (WS_OVERLAPPEDWINDOW | WS_VISIBLE) ? "yes" : "no");
  report("window", text(window_rect(top)));
  report("client", text(client_rect(top)));
  report("view", text(view_rect(view)));
  report("view_is_child", GetParent(view) == top ? "yes" : "no");
  report("view_focused", GetFocus() == view ? "yes" : "no");

  // Probes the thread's COM apartment: asking for a multithreaded one fails with
  // RPC_E_CHANGED_MODE if the thread is already single-threaded. A success adds a reference that
  // must be balanced below.
  const HRESULT multithreaded = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  report("com_multithreaded", multithreaded == RPC_E_CHANGED_MODE ? "changed-mode" : "allowed");
  if (SUCCEEDED(multithreaded)) {
    CoUninitialize();
  }

  g_scenario_running = true;

  // An 800 by 600 window at a new origin, sent with 120 DPI (125%). The pointer to this local is
  // good because the send is synchronous.
  RECT suggested{100, 60, 900, 660};
  SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
  report("after_dpi_change_window", text(window_rect(top)));
  report("after_dpi_change_view", text(view_rect(view)));
  report("after_dpi_change_client", text(client_rect(top)));

  // Shrinks the view first, so that it can fill the client area again only if the host handles
  // WM_SIZE.
  MoveWindow(view, 0, 0, 10, 10, FALSE);
  const RECT client = client_rect(top);
  SendMessageW(top, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  report("after_size_view", text(view_rect(view)));

  // Takes the focus away, so a later "yes" must come from the host's handling of WM_ACTIVATE.
  SetFocus(nullptr);
  report("before_activate_view_focused", GetFocus() == view ? "yes" : "no");
  SendMessageW(top, WM_ACTIVATE, WA_ACTIVE, 0);
  report("after_activate_view_focused", GetFocus() == view ? "yes" : "no");

  SendMessageW(top, WM_FONTCHANGE, 0, 0);
  report("font_reloads", std::to_string(engine->font_reloads));

  report("hooked_result", std::to_string(SendMessageW(top, kHookedMessage, 0, 0)));

  // Recording stops before the close, so shutdown messages stay out of the list.
  g_scenario_running = false;
  std::string calls;
  for (const std::string &call : engine->hook_calls) {
    calls += (calls.empty() ? "" : ",") + call;
  }
  report("hook_calls", calls);
  // Posted, not sent: this function runs inside the view's own window procedure, which should
  // return before the close destroys the window.
  PostMessageW(top, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK view_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunScenario) {
    run_scenario(window);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_view_window(int width, int height, OstrelEngine *engine) {
  WNDCLASSW view_class{};
  view_class.lpfnWndProc = view_proc;
  view_class.hInstance = GetModuleHandleW(nullptr);
  view_class.lpszClassName = kViewClassName;
  RegisterClassW(&view_class);
  // Parked under the message-only window until the host adopts it.
  const HWND window = CreateWindowW(kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                    HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  // run_scenario reads the engine back from here, so the engine must outlive the window's
  // messages.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine));
  return window;
}

// EnumWindows walks the top-level windows of all processes, hence the process check. The count
// travels through LPARAM because a callback without captures is required, and returning TRUE
// continues the walk.
int visible_windows_of_process() {
  int count = 0;
  EnumWindows(
      [](HWND window, LPARAM counter) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
          ++*reinterpret_cast<int *>(counter);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

} // namespace

extern "C" {

OstrelViewController *ostrel_view_controller_create(int width, int height,
                                                    const OstrelEngineProject *project) {
  report("controller_size", std::to_string(width) + "," + std::to_string(height));
  report("assets", utf8(project->assets_path));
  report("icu_data", utf8(project->icu_data_path));
  report("app_library", utf8(project->app_library_path));
  for (int index = 0; index < project->entrypoint_argc; ++index) {
    report("argument", project->entrypoint_argv[index]);
  }
  auto controller = std::make_unique<OstrelViewController>();
  // The controller is still returned, so the host has to notice the missing view and destroy the
  // controller itself.
  if (environment(L"OSTREL_STUB_FAIL") == L"no-view") {
    report("view_created", "no");
    return controller.release();
  }
  controller->view = std::make_unique<OstrelView>();
  controller->view->window = create_view_window(width, height, &controller->engine);
  report("view_created", controller->view->window != nullptr ? "yes" : "no");
  // Posting defers the scenario until the host pumps messages, after it has adopted the view and
  // shown its window.
  PostMessageW(controller->view->window, kRunScenario, 0, 0);
  // Ownership passes to the host, which gives it back through ostrel_view_controller_destroy.
  return controller.release();
}

void ostrel_view_controller_destroy(OstrelViewController *controller) {
  const std::unique_ptr<OstrelViewController> owned(controller);
  // Destroying the host's window also destroys its child view, so the handle may already be dead
  // here. The view is destroyed only if it still exists.
  if (owned->view && IsWindow(owned->view->window)) {
    DestroyWindow(owned->view->window);
  }
  report("controller_destroyed", "yes");
}

// The engine lives inside the controller, so the pointer is valid only until the controller is
// destroyed.
OstrelEngine *ostrel_view_controller_engine(OstrelViewController *controller) {
  return &controller->engine;
}

OstrelView *ostrel_view_controller_view(OstrelViewController *controller) {
  return controller->view.get();
}

HWND ostrel_view_window(OstrelView *view) {
  return view->window;
}

// TRUE means the message is finished and *result is its answer. FALSE leaves *result untouched and
// the handling to the host. Recording does not affect that choice.
BOOL ostrel_engine_handle_top_level_message(OstrelEngine *engine, HWND, UINT message, WPARAM, LPARAM,
                                            LRESULT *result) {
  if (g_scenario_running) {
    const std::string name = message_name(message);
    if (!name.empty()) {
      engine->hook_calls.push_back(name);
    }
  }
  if (message == kHookedMessage) {
    *result = kHookedResult;
    return TRUE;
  }
  return FALSE;
}

void ostrel_engine_reload_system_fonts(OstrelEngine *engine) {
  ++engine->font_reloads;
}

// Asking twice for a name returns the same registrar but writes two report lines, so a duplicate
// registration shows up in the report.
OstrelPluginRegistrar *ostrel_engine_plugin_registrar(OstrelEngine *engine, const char *plugin_name) {
  report("registrar", plugin_name);
  OstrelPluginRegistrar &registrar = engine->registrars[plugin_name];
  registrar.name = plugin_name;
  return &registrar;
}

// Ignores the monitor, so every one has the same scale: "144" gives 144, which is 150% of the
// default 96.
UINT ostrel_monitor_dpi(HMONITOR) {
  const std::wstring dpi = environment(L"OSTREL_STUB_DPI");
  return dpi.empty() ? 96 : static_cast<UINT>(std::wcstoul(dpi.c_str(), nullptr, 10));
}

void ostrel_resync_output_streams(void) {
  report("output_streams_resynced", "yes");
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // At exit, after wWinMain has returned: the host must have left no window.
  if (reason == DLL_PROCESS_DETACH) {
    report("visible_windows_at_exit", std::to_string(visible_windows_of_process()));
  }
  return TRUE;
}
