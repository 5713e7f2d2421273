/*
 * Holds the colours shown now and moves them between the light and the dark theme. A mode change
 * in the store or a palette change of the application leads to `update`, which settles the
 * brightness and starts the animation; each animation step goes through `showDarkness`, which
 * rebuilds `m_theme` and emits `changed`. `m_dark` is the brightness aimed at and `m_darkness` how
 * far the colours have got, so the two disagree during a transition. The colour getters compute
 * from `m_theme` or `m_darkness` on each call and need no update of their own.
 */
#include "app/theme/ostrel_theme_colors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace ostrel {
namespace {

// The window colour of a dark system palette is darker than mid-grey.
bool systemIsDark() {
  // `lightness` runs from 0 to 255: a window colour of #2C343C has (60 + 44) / 2 = 52 and counts
  // as dark.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Built on the first call and kept, so an animation step blends two finished themes instead of
// deriving both again.
const OstrelTheme &lightTheme() {
  static const OstrelTheme theme = ostrelTheme(Brightness::light);
  return theme;
}
const OstrelTheme &darkTheme() {
  static const OstrelTheme theme = ostrelTheme(Brightness::dark);
  return theme;
}

} // namespace

OstrelThemeColors::OstrelThemeColors(ThemeStore &store, std::chrono::milliseconds transition, QObject *parent)
    : QObject(parent), m_store(store), m_transitionTime(transition) {
  m_transition.setEasingCurve(QEasingCurve::Linear);
  connect(&m_transition, &QVariantAnimation::valueChanged, this,
          [this](const QVariant &value) { showDarkness(value.toReal()); });
  connect(&m_store, &ThemeStore::modeChanged, this, &OstrelThemeColors::update);
  // A filter on the application object sees the events of other objects too, hence the `watched`
  // test in `eventFilter`. Without an application there is nothing to follow but the store.
  if (QCoreApplication *application = QCoreApplication::instance())
    application->installEventFilter(this);
  // The members start out light, so a dark start makes `update` begin a transition; ending it at
  // once lets the first frame appear in the right colours without a fade.
  update();
  finishTransition();
}

OstrelThemeColors &OstrelThemeColors::instance() {
  static OstrelThemeColors colors(ThemeStore::instance());
  return colors;
}

OstrelThemeColors *OstrelThemeColors::create(QQmlEngine *, QJSEngine *) {
  OstrelThemeColors *const colors = &instance();
  // The object is a function-local static: an engine that owned it would try to delete it on
  // shutdown.
  QQmlEngine::setObjectOwnership(colors, QQmlEngine::CppOwnership);
  return colors;
}

bool OstrelThemeColors::eventFilter(QObject *watched, QEvent *event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
    update();
  // The base class returns false, so the event still reaches the application.
  return QObject::eventFilter(watched, event);
}

void OstrelThemeColors::update() {
  bool dark = false;
  switch (m_store.mode()) {
  case ThemeMode::light:
    break;
  case ThemeMode::dark:
    dark = true;
    break;
  case ThemeMode::system:
    dark = systemIsDark();
    break;
  }
  // Going from "system" to "dark" on a dark system changes nothing visible: no signal, and a
  // transition already running towards that brightness goes on.
  if (dark == m_dark)
    return;
  m_dark = dark;
  // A `qreal`, like `m_darkness`, because `QVariantAnimation` interpolates between two values of
  // the same type.
  const qreal target = dark ? 1 : 0;
  m_transition.stop();
  // A switch back halfway takes half the time.
  const auto time = std::chrono::milliseconds(qRound(m_transitionTime.count() * qAbs(target - m_darkness)));
  // The time is the share of the way still to go: turned back at a darkness of 0.3, a 200 ms
  // transition takes 60 ms. A transition time of 0 ends here and shows the target directly.
  if (time.count() <= 0) {
    showDarkness(target);
    return;
  }
  // Starts from what is on screen, not from the opposite end, so a switch in mid-transition does
  // not jump.
  m_transition.setStartValue(m_darkness);
  m_transition.setEndValue(target);
  m_transition.setDuration(int(time.count()));
  emit changed(); // `dark` has changed already
  m_transition.start();
}

bool OstrelThemeColors::transitioning() const {
  return m_transition.state() == QAbstractAnimation::Running;
}

void OstrelThemeColors::finishTransition() {
  // Stopping leaves the colours where they were, so the end state has to be shown explicitly.
  m_transition.stop();
  showDarkness(m_dark ? 1 : 0);
}

void OstrelThemeColors::showDarkness(qreal darkness) {
  // Stored before the signal, since `between` reads it when bindings fetch their colours again. At
  // both ends the finished theme is taken without blending.
  m_darkness = darkness;
  m_theme = darkness <= 0   ? lightTheme()
            : darkness >= 1 ? darkTheme()
                            : blendThemes(lightTheme(), darkTheme(), darkness);
  // `blendThemes` takes the flag from the dark theme, which would be wrong on the way back to
  // light.
  m_theme.dark = m_dark;
  emit changed();
}

QColor OstrelThemeColors::between(const QColor &light, const QColor &dark) const {
  return m_darkness <= 0 ? light : m_darkness >= 1 ? dark : blendColors(light, dark, m_darkness);
}

QColor OstrelThemeColors::textStrong() const {
  return theme().onSurface;
}
QColor OstrelThemeColors::textBody() const {
  // The strong text colour is opaque in both themes, so replacing its alpha loses nothing; the
  // shades below work the same way and follow a transition through `textStrong`.
  return withAlpha(textStrong(), 87);
}
QColor OstrelThemeColors::textSecondary() const {
  return withAlpha(textStrong(), 60);
}
QColor OstrelThemeColors::textTertiary() const {
  return withAlpha(textStrong(), 50);
}
QColor OstrelThemeColors::textFaint() const {
  return withAlpha(textStrong(), 42);
}
QColor OstrelThemeColors::textDisabled() const {
  return withAlpha(textStrong(), 28);
}
QColor OstrelThemeColors::errorText() const {
  return between(QColor::fromRgba(0xFFD32F2F), QColor::fromRgba(0xFFE57373));
}
QColor OstrelThemeColors::inputPlaque() const {
  return between(QColor::fromRgba(0xFFF2F2F7), QColor::fromRgba(0xFF3B454E));
}
QColor OstrelThemeColors::lineColor() const {
  return theme().divider;
}
QColor OstrelThemeColors::cardBorder() const {
  // From opaque black to white at 24 % (alpha 61): halfway, the border is mid-grey at alpha 158.
  return between(QColor::fromRgba(0xFF000000), withAlpha(Qt::white, 24));
}
QColor OstrelThemeColors::cardSurface() const {
  return theme().surface;
}
// Dark: a step lighter than the card surface's own grey, so a card still waiting for its number
// stands apart from the stored ones beside it.
QColor OstrelThemeColors::unsyncedCell() const {
  return between(QColor::fromRgba(0xFFE0E0E0), QColor::fromRgba(0xFF48535E));
}
// Light: grey 600, on which the white title reads (grey 500 left it at a contrast of 2.7).
QColor OstrelThemeColors::terminalCell() const {
  return between(QColor::fromRgba(0xFF757575), QColor::fromRgba(0xFF262B30));
}
QColor OstrelThemeColors::terminalText() const {
  // Starts from the finished dark theme on purpose: `theme().onSurface` is already partly blended
  // during a transition and would be blended a second time.
  return between(QColor::fromRgba(0xFFFFFFFF), withAlpha(darkTheme().onSurface, 60));
}
QColor OstrelThemeColors::panelShadow() const {
  return between(QColor::fromRgba(0x1F000000), QColor::fromRgba(0x73000000));
}

} // namespace ostrel
