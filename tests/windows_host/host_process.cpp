/*
 * Runs ostrel.exe as a child process and gathers its exit code and the key=value lines of its
 * report. run_host names a temporary file to the child through an environment variable, waits,
 * then reads the file into a HostRun and deletes it. HostRun's lookups work on that copy. A failed
 * start or a timeout is recorded as a test failure and a HostRun is still returned, so its report
 * may be empty.
 */
#include "host_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

constexpr DWORD kHostTimeoutMs = 30000;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Quoting that CommandLineToArgvW undoes: backslashes are literal except
// before a quote.
std::wstring quoted(const std::wstring &argument) {
  // The quotes are added even where no space asks for them, so an empty argument still counts as
  // one.
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character is known. One backslash before a quote
    // becomes three: two for itself and one to escape the quote.
    result.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result.push_back(character);
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

// This process's environment with the overrides, as a block for CreateProcessW.
std::wstring environment_block(const std::map<std::wstring, std::wstring> &overrides) {
  std::map<std::wstring, std::wstring> variables;
  const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> strings(GetEnvironmentStringsW(),
                                                                             FreeEnvironmentStringsW);
  // The block is a row of NUL-terminated strings, ended by an empty one.
  for (const wchar_t *entry = strings.get(); *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring line(entry);
    // The search skips the first character because Windows keeps entries such as =C:=C:\dir, whose
    // name itself begins with an equals sign.
    const size_t equals = line.find(L'=', 1);
    if (equals != std::wstring::npos) {
      variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  for (const auto &[name, value] : overrides) {
    variables[name] = value;
  }
  std::wstring block;
  for (const auto &[name, value] : variables) {
    block += name + L"=" + value + L'\0';
  }
  return block + L'\0';
}

// Given 0, GetTempFileNameW picks an unused name and creates the file, which reserves it. The
// caller has to delete it.
std::wstring temporary_file() {
  wchar_t folder[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, folder);
  wchar_t path[MAX_PATH + 1] = {};
  EXPECT_NE(GetTempFileNameW(folder, L"osr", 0, path), 0u) << "no temporary file in the folder";
  return path;
}

} // namespace

std::wstring program_folder() {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  std::wstring folder(path);
  // The + 1 keeps the backslash, so a file name can be appended directly.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// With several values the failure is recorded and the first is returned; with none, an empty
// string.
std::string HostRun::value(const std::string &key) const {
  const std::vector<std::string> found = values(key);
  EXPECT_EQ(found.size(), 1u) << "report lines with key " << key;
  return found.empty() ? std::string() : found.front();
}

std::vector<std::string> HostRun::values(const std::string &key) const {
  std::vector<std::string> found;
  for (const auto &[line_key, line_value] : report) {
    if (line_key == key) {
      found.push_back(line_value);
    }
  }
  return found;
}

HostRun run_host(const std::vector<std::wstring> &arguments,
                 const std::map<std::wstring, std::wstring> &environment) {
  HostRun run;
  const std::wstring executable = program_folder() + L"ostrel.exe";
  const std::wstring report_path = temporary_file();

  std::wstring command_line = quoted(executable);
  for (const std::wstring &argument : arguments) {
    command_line += L" " + quoted(argument);
  }
  std::map<std::wstring, std::wstring> variables = environment;
  variables[L"OSTREL_STUB_REPORT"] = report_path;
  std::wstring block = environment_block(variables);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a mutable buffer. The flag tells it
  // that the environment block is wide text.
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), program_folder().c_str(), &startup,
                      &process)) {
    ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
    DeleteFileW(report_path.c_str());
    return run;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);

  if (WaitForSingleObject(process.hProcess, kHostTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    ADD_FAILURE() << "ostrel.exe did not end within " << kHostTimeoutMs << " ms";
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);

  std::ifstream file(std::filesystem::path(report_path), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    // Only the first equals sign splits, so a value may hold more of them; a line without one is
    // dropped.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      run.report.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  // Windows would refuse to delete the file while this stream holds it open.
  file.close();
  DeleteFileW(report_path.c_str());
  return run;
}
