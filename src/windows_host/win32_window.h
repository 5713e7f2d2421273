#pragma once

#include <windows.h>

#include <string>

// A top-level window of the host's own class, scaled for the DPI of its
// monitor, that can embed one child window filling its client area.
class Win32Window {
public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window &) = delete;
  Win32Window &operator=(const Win32Window &) = delete;

  // Creates and shows the window with the title at the origin and size given
  // in logical pixels (96 DPI); false when no window was created or on_create
  // refused it.
  bool create_and_show(const std::wstring &title, const Point &origin, const Size &size);

  // Runs on_destroy, destroys the window, and unregisters the window class
  // once no window object is alive.
  void destroy();

  // Makes the window the child content: parented, sized to the client area
  // and focused.
  void set_child_content(HWND content);

  // Destroying the window then ends the thread's message loop.
  void set_quit_on_close(bool quit_on_close);

  RECT client_area() const;

protected:
  virtual LRESULT message_handler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool on_create();
  virtual void on_destroy();

private:
  friend LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
  bool quit_on_close_ = false;
};

// The window procedure of the host's window class: forwards every message to
// the Win32Window given as creation parameter.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
