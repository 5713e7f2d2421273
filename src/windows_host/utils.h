#pragma once

#include <functional>
#include <string>
#include <vector>

// Allocates a console for the process and points stdout and stderr (and the
// engine's own streams) at it.
void create_and_attach_console();

// The steps of start-up that decide about a console, injectable so that each
// choice can be checked without a real console or debugger.
struct ConsoleSteps {
  std::function<bool()> attach_to_parent;
  std::function<bool()> debugger_present;
  std::function<void()> create_and_attach;
};

// The system's console steps: AttachConsole(ATTACH_PARENT_PROCESS),
// IsDebuggerPresent() and create_and_attach_console().
ConsoleSteps system_console_steps();

// Uses the parent's console; without one, allocates a console only under a
// debugger, so that a program started from Explorer shows none.
void attach_console(const ConsoleSteps &steps);

// The process's arguments after the program name, in UTF-8; empty when the
// command line cannot be split.
std::vector<std::string> get_command_line_arguments();

// UTF-16 to UTF-8, refusing invalid characters: a null, unconvertible or
// empty text gives "".
std::string utf8_from_utf16(const wchar_t *utf16);
