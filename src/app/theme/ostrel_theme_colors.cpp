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
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

OstrelThemeColors::OstrelThemeColors(ThemeStore &store, QObject *parent) : QObject(parent), m_store(store) {
  connect(&m_store, &ThemeStore::modeChanged, this, &OstrelThemeColors::update);
  if (QCoreApplication *application = QCoreApplication::instance())
    application->installEventFilter(this);
  update();
}

OstrelThemeColors &OstrelThemeColors::instance() {
  static OstrelThemeColors colors(ThemeStore::instance());
  return colors;
}

OstrelThemeColors *OstrelThemeColors::create(QQmlEngine *, QJSEngine *) {
  OstrelThemeColors *const colors = &instance();
  QQmlEngine::setObjectOwnership(colors, QQmlEngine::CppOwnership);
  return colors;
}

bool OstrelThemeColors::eventFilter(QObject *watched, QEvent *event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
    update();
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
  if (dark == m_dark)
    return;
  m_dark = dark;
  emit changed();
}

QColor OstrelThemeColors::textStrong() const {
  return theme().onSurface;
}
QColor OstrelThemeColors::textBody() const {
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
  return QColor::fromRgba(m_dark ? 0xFFE57373 : 0xFFD32F2F);
}
QColor OstrelThemeColors::inputPlaque() const {
  return QColor::fromRgba(m_dark ? 0xFF3B454E : 0xFFF2F2F7);
}
QColor OstrelThemeColors::lineColor() const {
  return theme().divider;
}
QColor OstrelThemeColors::cardBorder() const {
  return m_dark ? withAlpha(Qt::white, 24) : QColor::fromRgba(0xFF000000);
}
QColor OstrelThemeColors::cardSurface() const {
  return theme().surface;
}
QColor OstrelThemeColors::unsyncedCell() const {
  return QColor::fromRgba(m_dark ? 0xFF3B454E : 0xFFE0E0E0);
}
QColor OstrelThemeColors::terminalCell() const {
  return QColor::fromRgba(m_dark ? 0xFF262B30 : 0xFF9E9E9E);
}
QColor OstrelThemeColors::terminalText() const {
  return m_dark ? textSecondary() : QColor::fromRgba(0xFFFFFFFF);
}
QColor OstrelThemeColors::panelShadow() const {
  return QColor::fromRgba(m_dark ? 0x73000000 : 0x1F000000);
}

} // namespace ostrel
