#include "engine_project.h"
#include "host_window.h"
#include "utils.h"

#include <objbase.h>
#include <windows.h>

namespace {

// COM initialised for this thread in the given apartment model, for the object's life.
class ComApartment {
public:
  explicit ComApartment(DWORD model) : initialised_(SUCCEEDED(CoInitializeEx(nullptr, model))) {}
  ~ComApartment() {
    if (initialised_) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment &) = delete;
  ComApartment &operator=(const ComApartment &) = delete;

private:
  const bool initialised_;
};

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int) {
  attach_console(system_console_steps());

  // The UI thread is a single-threaded apartment: plug-ins use COM dialogs.
  const ComApartment com(COINIT_APARTMENTTHREADED);

  EngineProject project(L"data");
  project.set_entrypoint_arguments(get_command_line_arguments());

  HostWindow window(project);
  if (!window.create_and_show(L"ostrel", Win32Window::Point{10, 10}, Win32Window::Size{1280, 720})) {
    return 1;
  }
  window.set_quit_on_close(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
