/*
 * Decides at start-up whether the process gets a console, and converts the command line to UTF-8
 * for the app. The console choice runs through injected steps, while the argument reader relies on
 * utf8_from_utf16() for each argument.
 */
#include "utils.h"

#include "engine_api.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <memory>

namespace {

// Reopens a standard stream on the console; when that fails, the standard
// output's descriptor stands in for it.
void reopen_on_console(FILE *stream, int descriptor) {
  FILE *reopened = nullptr;
  if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stream) != 0) {
    _dup2(_fileno(stdout), descriptor);
  }
}

struct LocalFreeDeleter {
  void operator()(wchar_t **arguments) const { LocalFree(arguments); }
};

} // namespace

void create_and_attach_console() {
  if (!AllocConsole()) {
    return;
  }
  // Standard output goes first, because the fallback for stderr duplicates its descriptor.
  reopen_on_console(stdout, 1);
  reopen_on_console(stderr, 2);
  std::ios::sync_with_stdio();
  ostrel_resync_output_streams();
}

ConsoleSteps system_console_steps() {
  return ConsoleSteps{
      [] { return AttachConsole(ATTACH_PARENT_PROCESS) != FALSE; },
      [] { return IsDebuggerPresent() != FALSE; },
      [] { create_and_attach_console(); },
  };
}

void attach_console(const ConsoleSteps &steps) {
  // The debugger is asked about only after attaching to the parent has failed.
  if (!steps.attach_to_parent() && steps.debugger_present()) {
    steps.create_and_attach();
  }
}

std::vector<std::string> get_command_line_arguments() {
  int count = 0;
  // The array and its strings are one block, so a single LocalFree releases them all.
  const std::unique_ptr<wchar_t *, LocalFreeDeleter> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!arguments) {
    return {};
  }
  std::vector<std::string> result;
  // The first argument is the program's own path.
  for (int index = 1; index < count; ++index) {
    // An argument that cannot be converted stays in the list as "", which keeps the later ones in
    // position.
    result.push_back(utf8_from_utf16(arguments.get()[index]));
  }
  return result;
}

std::string utf8_from_utf16(const wchar_t *utf16) {
  if (utf16 == nullptr) {
    return {};
  }
  // -1: the length includes the terminating null, which is dropped below.
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1, nullptr, 0, nullptr, nullptr);
  // 0 means the conversion failed and 1 means only the terminating null; "é" gives 3, two bytes
  // plus the null.
  if (length <= 1) {
    return {};
  }
  std::string utf8(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1, utf8.data(), length, nullptr, nullptr) ==
      0) {
    return {};
  }
  utf8.pop_back();
  return utf8;
}
