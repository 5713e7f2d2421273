#pragma once

#include <optional>

namespace ostrel {

// The home shell's sizes, in logical pixels.
inline constexpr double kRailMinShellWidth = 720;
inline constexpr double kWideShellWidth = 1000;
inline constexpr double kProjectsMinWidth = 240;
inline constexpr double kProjectsMaxWidth = 560;
inline constexpr double kCompactProjectsMaxWidth = 320;
inline constexpr double kPaneMinWidth = 380;
inline constexpr double kCompactProjectsDefault = 260;
inline constexpr double kWideProjectsDefault = 320;

// Which chrome the shell has at its size: the rail (else the bottom bar), and the split view.
struct ShellLayout {
  bool rail = false;
  bool split = false;
  bool operator==(const ShellLayout &) const = default;
};
ShellLayout shellLayout(double width, double height);

// A split view in a shell narrower than 1000.
bool compactSplit(double shellWidth);
// The divider's upper limit U in a split view of `available` width.
double splitUpperLimit(double available, bool compact);
// The projects list's width: the chosen one or the default, kept between 240 and U; when U is
// below 240 the list keeps 240 and the pane takes the rest.
double projectsPaneWidth(std::optional<double> chosen, double available, bool compact);
// A stored width as the shell takes it: 240 … 560.
double storedProjectsWidth(double stored);

} // namespace ostrel
