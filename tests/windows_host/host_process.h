#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// One run of ostrel.exe (beside the test program) against the stub engine,
// with the stub's report read back.
struct HostRun {
  DWORD exit_code = 0;
  // The report's lines in order, as key and value.
  std::vector<std::pair<std::string, std::string>> report;

  // The one value of a key; the test fails when there is none or several.
  std::string value(const std::string &key) const;
  std::vector<std::string> values(const std::string &key) const;
};

// Starts the host with the arguments (each quoted by the system's rules) and
// extra environment variables, and waits for it to end.
HostRun run_host(const std::vector<std::wstring> &arguments,
                 const std::map<std::wstring, std::wstring> &environment);

// The folder of the running test program, with a trailing backslash.
std::wstring program_folder();
