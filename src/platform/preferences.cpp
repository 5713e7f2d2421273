/*
 * Reads typed values from a store of variants and checks the stored type itself, so a mismatch
 * gives none, not a converted default. Booleans and numbers are also accepted as text, because an
 * INI file returns them that way: 1.5 is written as a number and may come back as "1.5".
 */
#include "platform/preferences.h"

namespace ostrel {

std::optional<QString> Preferences::getString(const QString &key) const {
  const QVariant value = read(key);
  if (value.typeId() != QMetaType::QString)
    return std::nullopt;
  return value.toString();
}

std::optional<bool> Preferences::getBool(const QString &key) const {
  const QVariant value = read(key);
  if (value.typeId() == QMetaType::Bool)
    return value.toBool();
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    // The match is exact: "True" or "1" gives none.
    if (text == QLatin1String("true"))
      return true;
    if (text == QLatin1String("false"))
      return false;
  }
  return std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString &key) const {
  const QVariant value = read(key);
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int ||
      value.typeId() == QMetaType::LongLong)
    return value.toDouble();
  if (value.typeId() == QMetaType::QString) {
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    // Without this check, text that is no number would read as 0.
    if (ok)
      return number;
  }
  return std::nullopt;
}

Preferences &Preferences::instance() {
  // Built on the first call, when QSettings takes the application and organization names, so those
  // must be set beforehand.
  static SettingsPreferences preferences;
  return preferences;
}

SettingsPreferences::SettingsPreferences() = default;

SettingsPreferences::SettingsPreferences(const QString &iniPath)
    : m_settings(iniPath, QSettings::IniFormat) {}

void SettingsPreferences::remove(const QString &key) {
  m_settings.remove(key);
}

QVariant SettingsPreferences::read(const QString &key) const {
  return m_settings.value(key);
}

void SettingsPreferences::write(const QString &key, const QVariant &value) {
  m_settings.setValue(key, value);
}

} // namespace ostrel
