// The resources of ostrel.exe as Windows reads them.

#include "host_process.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Set before main runs; program_folder() relies on no other global, so the order of initialization
// does not matter.
const std::wstring kExecutable = program_folder() + L"ostrel.exe";

// Each wide character is cut to one char, which keeps the text intact only for ASCII, as the
// expected names are.
std::string narrow(const std::wstring &text) {
  return std::string(text.begin(), text.end());
}

struct ModuleFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ResourceModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

// The flags map the file as data, so none of its code runs. On failure the pointer is null, which
// callers must check before use.
ResourceModule load_resources() {
  ResourceModule module(LoadLibraryExW(kExecutable.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  EXPECT_TRUE(module) << "cannot load the resources of ostrel.exe, error " << GetLastError();
  return module;
}

// The bytes of one resource; empty when it is missing.
std::string resource(HMODULE module, const wchar_t *type, int id) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) {
    return {};
  }
  // The pointer leads into the mapped module, so the bytes are copied out while it is loaded. The
  // size is passed on because an icon group holds zero bytes.
  const auto *data = static_cast<const char *>(LockResource(LoadResource(module, found)));
  return std::string(data, SizeofResource(module, found));
}

TEST(Resources, VersionFieldsNameTheProductAndTheAppVersion) {
  const DWORD size = GetFileVersionInfoSizeW(kExecutable.c_str(), nullptr);
  ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(kExecutable.c_str(), 0, size, block.data()));

  const auto field = [&](const std::wstring &name) {
    wchar_t *value = nullptr;
    UINT length = 0;
    // The table's name must match the one in the resource exactly, or every field reads <missing>.
    const std::wstring path = L"\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) ||
        length == 0) {
      return std::string("<missing>");
    }
    // The length may count the closing NUL, which would spoil the comparison, so the text is cut
    // at the first one.
    return narrow(std::wstring(value, wcsnlen(value, length)));
  };
  EXPECT_EQ(field(L"ProductName"), "ostrel");
  EXPECT_EQ(field(L"FileDescription"), "ostrel");
  EXPECT_EQ(field(L"InternalName"), "ostrel");
  EXPECT_EQ(field(L"OriginalFilename"), "ostrel.exe");
  EXPECT_EQ(field(L"ProductVersion"), OSTREL_APP_VERSION);
  EXPECT_EQ(field(L"FileVersion"), OSTREL_APP_VERSION);

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  // Each DWORD packs two 16-bit numbers, high half first: 0x00010002 and 0x00030004 read 1.2.3+4.
  // The app version must therefore have four parts, none above 65535.
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "+" +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, OSTREL_APP_VERSION);
}

TEST(Resources, IconGroupHoldsSevenImages) {
  const ResourceModule module = load_resources();
  ASSERT_TRUE(module);
  const std::string group = resource(module.get(), RT_GROUP_ICON, 101);
  // The reads below reach up to byte 5, so a shorter resource has to stop the test here.
  ASSERT_GE(group.size(), 6u) << "no icon group 101";
  // Header: reserved, type (1 = icon), count, each a little-endian WORD.
  const auto word = [&](size_t offset) {
    // Going through unsigned char keeps bytes from 0x80 up from turning negative and filling the
    // high bits. Bytes 07 00 give 7.
    return static_cast<unsigned>(static_cast<unsigned char>(group[offset])) |
           static_cast<unsigned>(static_cast<unsigned char>(group[offset + 1])) << 8;
  };
  EXPECT_EQ(word(2), 1u);
  EXPECT_EQ(word(4), 7u);
}

TEST(Resources, ManifestRunsAsInvokerPerMonitorAwareOnWindows7To11) {
  const ResourceModule module = load_resources();
  ASSERT_TRUE(module);
  // The manifest is searched as plain text, not parsed as XML, so even single quotes around an
  // attribute would fail the test.
  const std::string manifest = resource(module.get(), RT_MANIFEST, 1);
  const char *expected[] = {
      R"(level="asInvoker")",
      R"(uiAccess="false")",
      ">PerMonitorV2<",
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // Windows 10 and 11
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // Windows 8.1
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // Windows 8
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // Windows 7
  };
  // EXPECT lets the loop go on, so one run lists all the missing texts.
  for (const char *text : expected) {
    EXPECT_NE(manifest.find(text), std::string::npos) << text << " missing from the manifest";
  }
}

} // namespace
