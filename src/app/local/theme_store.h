#pragma once

#include "platform/preferences.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {

enum class ThemeMode { system, light, dark };

// The preference that keeps the chosen mode by name.
inline const QString kThemeModeKey = QStringLiteral("app.themeMode");

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
// The mode of exactly that name; none for any other text.
std::optional<ThemeMode> themeModeFromName(const QString &name);

// The theme mode the user chose, kept in the preferences. The app's theme follows it.
class ThemeStore : public QObject {
  Q_OBJECT

public:
  // `preferences` must outlive the store.
  explicit ThemeStore(Preferences &preferences, QObject *parent = nullptr);

  // The app's store over the app's preferences.
  static ThemeStore &instance();

  // Takes the stored mode; anything but an exact mode name gives system.
  QCoro::Task<> load();
  // Takes the mode at once and stores it.
  void set(ThemeMode mode);

  ThemeMode mode() const { return m_mode; }

signals:
  // Only on a change.
  void modeChanged(ostrel::ThemeMode mode);

private:
  void apply(ThemeMode mode);

  Preferences &m_preferences;
  ThemeMode m_mode = ThemeMode::system;
};

} // namespace ostrel
