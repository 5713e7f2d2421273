/*
 * Plain arithmetic on the shell's size and an optional chosen width decides the chrome and the
 * list's width, and nothing is remembered between calls.
 */
#include "app/page/home/home_shell_layout.h"

#include <algorithm>

namespace ostrel {

ShellLayout shellLayout(double width, double height) {
  if (width < kRailMinShellWidth)
    return {};
  return {.rail = true, .split = width >= kWideShellWidth || width > height};
}

bool compactSplit(double shellWidth) {
  return shellWidth < kWideShellWidth;
}

double splitUpperLimit(double available, bool compact) {
  // The pane's minimum is set aside first: 1000 available leaves 620, which the wide cap cuts to
  // 560, while 500 leaves 120, less than the list's own minimum.
  return std::min(available - kPaneMinWidth, compact ? kCompactProjectsMaxWidth : kProjectsMaxWidth);
}

double projectsPaneWidth(std::optional<double> chosen, double available, bool compact) {
  const double upper = splitUpperLimit(available, compact);
  const double width = chosen.value_or(compact ? kCompactProjectsDefault : kWideProjectsDefault);
  // Not std::clamp: an upper limit below the lower one is allowed here.
  return std::max(kProjectsMinWidth, std::min(width, upper));
}

double storedProjectsWidth(double stored) {
  return std::clamp(stored, kProjectsMinWidth, kProjectsMaxWidth);
}

} // namespace ostrel
