#include "app/theme/ostrel_theme.h"

namespace ostrel {

QColor withAlpha(QColor color, int percent) {
  color.setAlpha((255 * percent + 50) / 100);
  return color;
}

OstrelTheme ostrelTheme(Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  const QColor accent = QColor::fromRgba(kAccent);
  const QColor white = QColor::fromRgba(0xFFFFFFFF);
  const QColor black = QColor::fromRgba(0xFF000000);
  const QColor text = dark ? QColor::fromRgba(0xFFE9EDF0) : black;
  const QColor surface = dark ? QColor::fromRgba(0xFF2C343C) : white;
  const QColor deep = dark ? QColor::fromRgba(0xFF1C2226) : white;

  OstrelTheme theme;
  theme.dark = dark;
  theme.primary = accent;
  theme.surface = surface;
  theme.onSurface = text;
  theme.pageBackground = dark ? deep : QColor::fromRgba(0xFFFCFCFC);
  theme.canvas = deep;
  theme.card = surface;
  theme.dialogBackground = surface;
  theme.divider = dark ? withAlpha(white, 16) : QColor::fromRgba(0x1F000000);
  theme.disabled = withAlpha(text, dark ? 38 : 26);
  theme.hover = dark ? withAlpha(white, 5) : withAlpha(accent, 6);
  theme.highlight = withAlpha(accent, 12);
  theme.textCursor = accent;
  theme.textSelection = withAlpha(accent, dark ? 35 : 25);
  theme.appBarBackground = surface;
  theme.appBarForeground = text;
  theme.appBarShadow = dark ? QColor::fromRgba(0x73000000) : QColor::fromRgba(0x4DFFFFFF);
  theme.bottomSheetBackground = surface;
  theme.railBackground = deep;
  theme.bottomBarBackground = surface;
  theme.bottomBarUnselected = withAlpha(text, dark ? 60 : 54);
  theme.raisedButtonBackground = dark ? QColor::fromRgba(0xFF3B454E) : QColor::fromRgba(0xFFE0E0E0);
  theme.raisedButtonForeground = withAlpha(text, 87);
  theme.fabBackground = accent;
  theme.fabForeground = white;
  return theme;
}

} // namespace ostrel
