/*
 * Checks two host helpers against tables of cases: the UTF-16 to UTF-8 conversion and the choice
 * of a console. The console steps are passed in as lambdas, so the test can count calls without
 * touching a real console.
 */
#include "utils.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  const char *name;
  const wchar_t *utf16;
  std::string utf8;
};

TEST(Utf8, ConvertsValidTextAndRefusesTheRest) {
  // The lone surrogate empties the whole result, not just its own character. Its literal is split
  // because "cd" would otherwise extend the hex escape.
  const Utf8Case cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"plain text 42", "plain text 42"},
      {"Cyrillic", L"\x041F\x0440\x0438\x0432\x0435\x0442",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"lone surrogate",
       L"ab\xD800"
       L"cd",
       ""},
      {"null", nullptr, ""},
  };
  for (const Utf8Case &test : cases) {
    EXPECT_EQ(utf8_from_utf16(test.utf16), test.utf8) << test.name;
  }
}

struct ConsoleCase {
  const char *name;
  bool parent_console;
  bool debugger;
  bool allocates;
};

TEST(Console, AttachesToTheParentOrAllocatesOnlyUnderADebugger) {
  const ConsoleCase cases[] = {
      {"parent console", true, false, false},
      {"parent console under a debugger", true, true, false},
      {"no console under a debugger", false, true, true},
      {"no console", false, false, false},
  };
  for (const ConsoleCase &test : cases) {
    int attaches = 0;
    int allocations = 0;
    attach_console(ConsoleSteps{
        [&] {
          ++attaches;
          return test.parent_console;
        },
        [&] { return test.debugger; },
        [&] { ++allocations; },
    });
    // The parent is tried once in every case, even under a debugger.
    EXPECT_EQ(attaches, 1) << test.name;
    EXPECT_EQ(allocations, test.allocates ? 1 : 0) << test.name;
  }
}

} // namespace
