#pragma once

#include <QString>

#include <ostream>

// Lets test failures show texts as text. Internal linkage: every test file that includes it
// gets its own copy, whatever other test files define.
static void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}
