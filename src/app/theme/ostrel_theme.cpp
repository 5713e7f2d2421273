/*
 * Builds the light and the dark colour set and mixes two sets into one in between. `ostrelTheme`
 * derives a full `OstrelTheme` from a few base colours, with `withAlpha` making the translucent
 * ones. `blendThemes` runs each colour of two finished themes through `blendColors`. The functions
 * keep no state, so equal arguments give equal results. A colour added to `OstrelTheme` has to be
 * set in both `ostrelTheme` and `blendThemes`: a field left out stays a default, invalid `QColor`.
 */
#include "app/theme/ostrel_theme.h"

namespace ostrel {

QColor withAlpha(QColor color, int percent) {
  // The 50 rounds to the nearest step instead of down: 50 % gives (12750 + 50) / 100 = 128, 16 %
  // gives 41. An alpha the colour already had is replaced, not scaled, and `percent` has to be 0
  // to 100 to stay within 0 to 255.
  color.setAlpha((255 * percent + 50) / 100);
  return color;
}

OstrelTheme ostrelTheme(Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  // `fromRgba` reads the top byte as alpha; the `QColor` constructor that takes a `QRgb` would
  // ignore it and make translucent values such as 0x1F000000 opaque.
  const QColor accent = QColor::fromRgba(kAccent);
  const QColor white = QColor::fromRgba(0xFFFFFFFF);
  const QColor black = QColor::fromRgba(0xFF000000);
  const QColor text = dark ? QColor::fromRgba(0xFFE9EDF0) : black;
  const QColor surface = dark ? QColor::fromRgba(0xFF2C343C) : white;
  // In the dark theme `deep` lies below `surface`, so cards and bars stand out from the canvas; in
  // the light theme both are white.
  const QColor deep = dark ? QColor::fromRgba(0xFF1C2226) : white;

  OstrelTheme theme;
  theme.dark = dark;
  theme.primary = accent;
  theme.surface = surface;
  theme.onSurface = text;
  // The light page is slightly off white, unlike `canvas`, which is pure white there.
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
  // The dark theme casts a black shadow at alpha 0x73 (115 of 255, about 45 %), the light one a
  // white one at 0x4D (77, about 30 %).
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

QColor blendColors(const QColor &from, const QColor &to, qreal t) {
  // Plain linear steps on channels not multiplied by alpha. Halfway from black at alpha 31 to
  // white at alpha 41, the result is mid-grey at alpha 36. `t` has to stay within 0 to 1, as
  // `QColor` takes no alpha outside that range.
  const auto channel = [t](float a, float b) { return a + (b - a) * float(t); };
  return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                          channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

OstrelTheme blendThemes(const OstrelTheme &from, const OstrelTheme &to, qreal t) {
  OstrelTheme blended;
  // A flag has no halfway value, so it jumps to the target's even at `t` = 0; a caller blending
  // backwards has to set it afterwards.
  blended.dark = to.dark;
  blended.primary = blendColors(from.primary, to.primary, t);
  blended.surface = blendColors(from.surface, to.surface, t);
  blended.onSurface = blendColors(from.onSurface, to.onSurface, t);
  blended.pageBackground = blendColors(from.pageBackground, to.pageBackground, t);
  blended.canvas = blendColors(from.canvas, to.canvas, t);
  blended.card = blendColors(from.card, to.card, t);
  blended.dialogBackground = blendColors(from.dialogBackground, to.dialogBackground, t);
  blended.divider = blendColors(from.divider, to.divider, t);
  blended.disabled = blendColors(from.disabled, to.disabled, t);
  blended.hover = blendColors(from.hover, to.hover, t);
  blended.highlight = blendColors(from.highlight, to.highlight, t);
  blended.textCursor = blendColors(from.textCursor, to.textCursor, t);
  blended.textSelection = blendColors(from.textSelection, to.textSelection, t);
  blended.appBarBackground = blendColors(from.appBarBackground, to.appBarBackground, t);
  blended.appBarForeground = blendColors(from.appBarForeground, to.appBarForeground, t);
  blended.appBarShadow = blendColors(from.appBarShadow, to.appBarShadow, t);
  blended.bottomSheetBackground = blendColors(from.bottomSheetBackground, to.bottomSheetBackground, t);
  blended.railBackground = blendColors(from.railBackground, to.railBackground, t);
  blended.bottomBarBackground = blendColors(from.bottomBarBackground, to.bottomBarBackground, t);
  blended.bottomBarUnselected = blendColors(from.bottomBarUnselected, to.bottomBarUnselected, t);
  blended.raisedButtonBackground = blendColors(from.raisedButtonBackground, to.raisedButtonBackground, t);
  blended.raisedButtonForeground = blendColors(from.raisedButtonForeground, to.raisedButtonForeground, t);
  blended.fabBackground = blendColors(from.fabBackground, to.fabBackground, t);
  blended.fabForeground = blendColors(from.fabForeground, to.fabForeground, t);
  return blended;
}

} // namespace ostrel
