#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

enum class Brightness { light, dark };

// `color` with its alpha set to `percent` % of opaque; the other channels stay.
QColor withAlpha(QColor color, int percent);

// The colours of one brightness of the app's theme. A gadget, so that QML reads
// `OstrelThemeColors.theme.pageBackground`.
struct OstrelTheme {
  Q_GADGET
  QML_ANONYMOUS
  Q_PROPERTY(bool dark MEMBER dark)
  Q_PROPERTY(QColor primary MEMBER primary)
  Q_PROPERTY(QColor surface MEMBER surface)
  Q_PROPERTY(QColor onSurface MEMBER onSurface)
  Q_PROPERTY(QColor pageBackground MEMBER pageBackground)
  Q_PROPERTY(QColor canvas MEMBER canvas)
  Q_PROPERTY(QColor card MEMBER card)
  Q_PROPERTY(QColor dialogBackground MEMBER dialogBackground)
  Q_PROPERTY(QColor divider MEMBER divider)
  Q_PROPERTY(QColor disabled MEMBER disabled)
  Q_PROPERTY(QColor hover MEMBER hover)
  Q_PROPERTY(QColor highlight MEMBER highlight)
  Q_PROPERTY(QColor textCursor MEMBER textCursor)
  Q_PROPERTY(QColor textSelection MEMBER textSelection)
  Q_PROPERTY(QColor appBarBackground MEMBER appBarBackground)
  Q_PROPERTY(QColor appBarForeground MEMBER appBarForeground)
  Q_PROPERTY(QColor appBarShadow MEMBER appBarShadow)
  Q_PROPERTY(QColor bottomSheetBackground MEMBER bottomSheetBackground)
  Q_PROPERTY(QColor railBackground MEMBER railBackground)
  Q_PROPERTY(QColor bottomBarBackground MEMBER bottomBarBackground)
  Q_PROPERTY(QColor bottomBarUnselected MEMBER bottomBarUnselected)
  Q_PROPERTY(QColor raisedButtonBackground MEMBER raisedButtonBackground)
  Q_PROPERTY(QColor raisedButtonForeground MEMBER raisedButtonForeground)
  Q_PROPERTY(QColor fabBackground MEMBER fabBackground)
  Q_PROPERTY(QColor fabForeground MEMBER fabForeground)

public:
  bool dark = false;
  QColor primary;
  QColor surface;
  // The main text colour.
  QColor onSurface;
  QColor pageBackground;
  QColor canvas;
  QColor card;
  QColor dialogBackground;
  QColor divider;
  QColor disabled;
  QColor hover;
  // Pressed.
  QColor highlight;
  QColor textCursor;
  QColor textSelection;
  QColor appBarBackground;
  QColor appBarForeground;
  QColor appBarShadow;
  QColor bottomSheetBackground;
  QColor railBackground;
  QColor bottomBarBackground;
  QColor bottomBarUnselected;
  QColor raisedButtonBackground;
  QColor raisedButtonForeground;
  QColor fabBackground;
  QColor fabForeground;

  bool operator==(const OstrelTheme &) const = default;
};

// The accent: the theme's primary colour, links, badges, cursor and selection.
inline constexpr QRgb kAccent = 0xFFFF005C;

// The light or the dark theme.
OstrelTheme ostrelTheme(Brightness brightness);

// Each colour of `from` moved the share `t` (0 to 1) of the way to its colour in `to`, channel by
// channel; `dark` is that of `to`.
OstrelTheme blendThemes(const OstrelTheme &from, const OstrelTheme &to, qreal t);
QColor blendColors(const QColor &from, const QColor &to, qreal t);

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::OstrelTheme)
