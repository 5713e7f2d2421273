/*
 * Translates theme modes to stored names and back, and holds the current mode. Both load() and
 * set() go through apply(), so listeners hear only of real changes.
 */
#include "app/local/theme_store.h"

namespace ostrel {

QString themeModeName(ThemeMode mode) {
  switch (mode) {
  case ThemeMode::light:
    return QStringLiteral("light");
  case ThemeMode::dark:
    return QStringLiteral("dark");
  case ThemeMode::system:
    break;
  }
  return QStringLiteral("system");
}

std::optional<ThemeMode> themeModeFromName(const QString &name) {
  // Compares against themeModeName() itself, so both directions agree; a new mode must also join
  // this list.
  for (const ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
    if (themeModeName(mode) == name)
      return mode;
  return std::nullopt;
}

ThemeStore::ThemeStore(Preferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences) {}

ThemeStore &ThemeStore::instance() {
  static ThemeStore store(Preferences::instance());
  return store;
}

QCoro::Task<> ThemeStore::load() {
  const std::optional<QString> stored = m_preferences.getString(kThemeModeKey);
  // A missing preference becomes an empty name, which matches no mode.
  apply(themeModeFromName(stored.value_or(QString())).value_or(ThemeMode::system));
  co_return;
}

void ThemeStore::set(ThemeMode mode) {
  apply(mode);
  m_preferences.setString(kThemeModeKey, themeModeName(mode));
}

void ThemeStore::apply(ThemeMode mode) {
  if (mode == m_mode)
    return;
  m_mode = mode;
  emit modeChanged(mode);
}

} // namespace ostrel
