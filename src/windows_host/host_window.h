#pragma once

#include "engine_project.h"
#include "win32_window.h"

// The app's window: embeds the UI engine's view, which runs the project, and
// offers every message to the engine first.
class HostWindow : public Win32Window {
public:
  explicit HostWindow(const EngineProject &project);
  ~HostWindow() override;

protected:
  LRESULT message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool on_create() override;
  void on_destroy() override;

private:
  EngineProject project_;
  // The engine, the app library and every plug-in live exactly as long as this.
  ViewController view_controller_;
};
