// ostrel.exe against the stub engine: what the host does between start and
// exit, read from the stub's report.

#include "host_process.h"

#include <gtest/gtest.h>

namespace {

// Compared as an ordered list, so a missing, repeated or moved registration fails the test.
const std::vector<std::string> kRegistrarOrder = {"AutoUpdatePlugin", "FileDialogPlugin",
                                                  "PushCorePlugin",   "SecureStoragePlugin",
                                                  "SharePlugin",      "UrlLauncherPlugin"};

// Width and height of a "left,top,right,bottom" rectangle.
std::string size_of(const std::string &rect) {
  // The zeros make a missing or malformed rectangle give "0,0". A value of "10,10,1290,730" gives
  // "1280,720".
  int left = 0, top = 0, right = 0, bottom = 0;
  std::sscanf(rect.c_str(), "%d,%d,%d,%d", &left, &top, &right, &bottom);
  return std::to_string(right - left) + "," + std::to_string(bottom - top);
}

TEST(Window, RunsTheEngineInAScaledWindowAndExitsCleanlyOnClose) {
  // The arguments cover what a command line can spoil: non-ASCII text, a space inside an argument
  // and an empty argument.
  const HostRun run = run_host({L"\x043F\x0435\x0440\x0432\x044B\x0439", L"a b", L"", L"\x0451\x0436"}, {});

  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.values("argument"),
            (std::vector<std::string>{"\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9", "a b", "",
                                      "\xD1\x91\xD0\xB6"}));
  EXPECT_EQ(run.value("assets"), "data\\ostrel_assets");
  EXPECT_EQ(run.value("icu_data"), "data\\icudtl.dat");
  EXPECT_EQ(run.value("app_library"), "data\\app.so");
  EXPECT_EQ(run.values("registrar"), kRegistrarOrder);

  EXPECT_EQ(run.value("class"), "OSTREL_HOST_WINDOW");
  EXPECT_EQ(run.value("class_style"), std::to_string(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(run.value("class_icon"), "yes");
  EXPECT_EQ(run.value("class_cursor"), "arrow");
  EXPECT_EQ(run.value("class_brush"), "none");
  EXPECT_EQ(run.value("class_extra_bytes"), "0,0");
  EXPECT_EQ(run.value("menu"), "none");
  EXPECT_EQ(run.value("overlapped_and_visible"), "yes");
  EXPECT_EQ(run.value("title"), "ostrel");
  // At the default 96 DPI nothing is scaled: origin 10,10 plus 1280 by 720 gives 1290,730.
  EXPECT_EQ(run.value("window"), "10,10,1290,730");
  // The engine must be created with the client area's size, not the larger size of the whole
  // window.
  EXPECT_EQ(run.value("controller_size"), size_of(run.value("client")));
  EXPECT_EQ(run.value("view"), run.value("client"));
  EXPECT_EQ(run.value("view_is_child"), "yes");
  EXPECT_EQ(run.value("view_focused"), "yes");
  // Shows that the host had already put its thread in a single-threaded apartment.
  EXPECT_EQ(run.value("com_multithreaded"), "changed-mode");

  EXPECT_EQ(run.value("after_dpi_change_window"), "100,60,900,660");
  // The view must follow the client area of the resized window, whose size depends on the frame,
  // so the two reports are compared instead of fixed numbers.
  EXPECT_EQ(run.value("after_dpi_change_view"), run.value("after_dpi_change_client"));
  EXPECT_EQ(run.value("after_size_view"), run.value("after_dpi_change_client"));
  EXPECT_EQ(run.value("before_activate_view_focused"), "no");
  EXPECT_EQ(run.value("after_activate_view_focused"), "yes");
  EXPECT_EQ(run.value("font_reloads"), "1");
  EXPECT_EQ(run.value("hooked_result"), "4242");
  // Every message reaches the engine's hook before the window handles it.
  EXPECT_EQ(run.value("hook_calls"), "dpi-changed,size,size,activate,font-change,hooked");

  EXPECT_EQ(run.value("controller_destroyed"), "yes");
  EXPECT_EQ(run.value("visible_windows_at_exit"), "0");
}

// 144 DPI is a scale of 1.5: the origin 10 becomes 15, the size becomes 1920 by 1080, and the far
// corner is 15 + 1920 = 1935 and 15 + 1080 = 1095.
TEST(Window, ScalesOriginAndSizeByTheMonitorDpi) {
  const HostRun run = run_host({}, {{L"OSTREL_STUB_DPI", L"144"}});

  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.value("window"), "15,15,1935,1095");
  EXPECT_EQ(run.value("view"), run.value("client"));
  // With no arguments given the list is empty, so the program's own name is not passed on.
  EXPECT_TRUE(run.values("argument").empty());
}

// Without a view the host must stop before registering plug-ins, yet still destroy the controller
// it received.
TEST(Window, ExitsWithOneAndNoWindowWhenTheEngineHasNoView) {
  const HostRun run = run_host({}, {{L"OSTREL_STUB_FAIL", L"no-view"}});

  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.value("view_created"), "no");
  EXPECT_TRUE(run.values("registrar").empty());
  EXPECT_EQ(run.value("controller_destroyed"), "yes");
  EXPECT_EQ(run.value("visible_windows_at_exit"), "0");
}

} // namespace
