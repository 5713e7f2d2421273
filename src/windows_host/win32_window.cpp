/*
 * Wraps one top-level Win32 window in an object that derived classes extend through virtual hooks.
 * CreateWindowW carries the object's pointer to window_proc, which stores it in the window at
 * WM_NCCREATE and from then on passes messages to message_handler(). Closing the window and
 * destroying the object both end in destroy(), which therefore has to tolerate repeated and nested
 * calls. A process-wide count of window objects decides when the shared window class may be
 * unregistered.
 */
#include "win32_window.h"

#include "engine_api.h"
#include "resources/resource.h"

namespace {

constexpr wchar_t kWindowClassName[] = L"OSTREL_HOST_WINDOW";
constexpr int kLogicalDpi = 96;

// Window objects alive in the process; the class is unregistered only when
// none is.
int g_live_window_count = 0;

// Registers the host's window class on first use and unregisters it on request.
class WindowClassRegistrar {
public:
  static WindowClassRegistrar &instance() {
    static WindowClassRegistrar registrar;
    return registrar;
  }

  // After a failed registration the name is still returned; the flag stays false, so the next call
  // tries again.
  const wchar_t *window_class() {
    if (!registered_) {
      WNDCLASSW window_class{};
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      window_class.lpfnWndProc = window_proc;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      window_class.lpszClassName = kWindowClassName;
      registered_ = RegisterClassW(&window_class) != 0;
    }
    return kWindowClassName;
  }

  void unregister_window_class() {
    // The flag is cleared only on success, since the system refuses to unregister a class that
    // still has windows.
    if (registered_ && UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) {
      registered_ = false;
    }
  }

private:
  bool registered_ = false;
};

// Truncates toward zero: at 120 DPI the factor is 1.25, so 1280 becomes 1600 and 10 becomes 12.
int scale(int logical, double scale_factor) {
  return static_cast<int>(logical * scale_factor);
}

// Windows 10 1607 scales the non-client area of per-monitor-aware windows only
// when asked; older systems lack the function.
void enable_non_client_dpi_scaling(HWND window) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) {
    return;
  }
  using EnableNonClientDpiScaling = BOOL(WINAPI *)(HWND);
  // Through void (*)(): GetProcAddress's type is not the function's.
  const auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) {
    enable(window);
  }
}

} // namespace

Win32Window::Win32Window() {
  ++g_live_window_count;
}

Win32Window::~Win32Window() {
  // Counted out before destroy(), so that the last object sees zero there and unregisters the
  // class. The on_destroy() reached from here is this class's own, so a derived class with
  // resources must call destroy() in its own destructor.
  --g_live_window_count;
  destroy();
}

bool Win32Window::create_and_show(const std::wstring &title, const Point &origin, const Size &size) {
  // Lets the same object be shown again: an earlier window and its content go first.
  destroy();
  const wchar_t *window_class = WindowClassRegistrar::instance().window_class();

  // The unscaled origin picks the monitor, whose DPI then scales both origin and size.
  const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  const double scale_factor = static_cast<double>(ostrel_monitor_dpi(monitor)) / kLogicalDpi;

  const HWND window = CreateWindowW(window_class, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    scale(origin.x, scale_factor), scale(origin.y, scale_factor),
                                    scale(size.width, scale_factor), scale(size.height, scale_factor),
                                    nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) {
    return false;
  }
  // Runs after CreateWindowW has returned, not from a message. On false the window still exists
  // until destroy() or the destructor removes it.
  return on_create();
}

void Win32Window::destroy() {
  // Derived classes release their content while the native window still exists, if destroy() was
  // called directly.
  on_destroy();
  if (window_handle_ != nullptr) {
    // Sends WM_DESTROY before returning, which enters destroy() again; the handler has cleared the
    // handle by then, so the nested call does not destroy the window twice.
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_live_window_count == 0) {
    WindowClassRegistrar::instance().unregister_window_class();
  }
}

void Win32Window::set_child_content(HWND content) {
  child_content_ = content;
  SetParent(content, window_handle_);
  const RECT frame = client_area();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  SetFocus(child_content_);
}

void Win32Window::set_quit_on_close(bool quit_on_close) {
  quit_on_close_ = quit_on_close;
}

RECT Win32Window::client_area() const {
  RECT frame{};
  GetClientRect(window_handle_, &frame);
  return frame;
}

LRESULT Win32Window::message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
  case WM_DESTROY:
    // The system is already destroying the window, so the handle is cleared to keep destroy() from
    // calling DestroyWindow on it.
    window_handle_ = nullptr;
    destroy();
    if (quit_on_close_) {
      PostQuitMessage(0);
    }
    return 0;
  case WM_DPICHANGED: {
    // The system suggests a rectangle for the new DPI; a size change made here brings WM_SIZE,
    // which refits the child.
    const auto *suggested = reinterpret_cast<const RECT *>(lparam);
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  case WM_SIZE:
    if (child_content_ != nullptr) {
      const RECT frame = client_area();
      MoveWindow(child_content_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 TRUE);
    }
    return 0;
  case WM_ACTIVATE:
    // Keyboard input belongs to the embedded view, so activation passes the focus on to it.
    if (child_content_ != nullptr) {
      SetFocus(child_content_);
    }
    return 0;
  default:
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool Win32Window::on_create() {
  return true;
}

void Win32Window::on_destroy() {}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lparam);
    auto *owner = static_cast<Win32Window *>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    enable_non_client_dpi_scaling(window);
    // Set before CreateWindowW returns, so handlers that run during creation can already use the
    // handle.
    owner->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Messages that precede WM_NCCREATE find no owner yet and get the default handling.
  if (auto *owner = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return owner->message_handler(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
