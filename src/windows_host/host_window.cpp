/*
 * Ties the engine's life to the native window. Once the window exists, on_create() starts the
 * engine, registers the plug-ins and embeds the view; on_destroy() releases them again.
 */
#include "host_window.h"

#include "plugins.h"

HostWindow::HostWindow(const EngineProject &project) : project_(project) {}

// Releases the engine before the base class destroys the window.
HostWindow::~HostWindow() {
  // Must happen here: from the base destructor, the virtual on_destroy() would no longer reach
  // this class.
  destroy();
}

LRESULT HostWindow::message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // Null for messages that arrive during window creation, before on_create() has run; those go
  // straight to the base class.
  if (view_controller_) {
    LRESULT result = 0;
    if (ostrel_engine_handle_top_level_message(ostrel_view_controller_engine(view_controller_.get()), window,
                                               message, wparam, lparam, &result)) {
      return result;
    }
  }
  if (message == WM_FONTCHANGE && view_controller_) {
    ostrel_engine_reload_system_fonts(ostrel_view_controller_engine(view_controller_.get()));
  }
  return Win32Window::message_handler(window, message, wparam, lparam);
}

bool HostWindow::on_create() {
  if (!Win32Window::on_create()) {
    return false;
  }
  const RECT frame = client_area();
  view_controller_ = project_.create_view_controller(frame.right - frame.left, frame.bottom - frame.top);
  OstrelEngine *const engine =
      view_controller_ ? ostrel_view_controller_engine(view_controller_.get()) : nullptr;
  OstrelView *const view = view_controller_ ? ostrel_view_controller_view(view_controller_.get()) : nullptr;
  if (engine == nullptr || view == nullptr) {
    return false;
  }
  register_plugins(engine);
  set_child_content(ostrel_view_window(view));
  return true;
}

void HostWindow::on_destroy() {
  // Harmless when repeated, as destroy() runs again from WM_DESTROY and from the destructors.
  view_controller_.reset();
  Win32Window::on_destroy();
}
