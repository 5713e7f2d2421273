#include <gtest/gtest.h>

// Wide entry point: the toolchain links every program with -municode.
int wmain(int argc, wchar_t **argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
