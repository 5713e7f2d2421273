#pragma once

#include <QString>
#include <QVariant>

#include <QHash>
#include <QSettings>

#include <optional>

namespace ostrel {

// The app's small key-value store. A typed getter yields none for an absent key and for a
// value of another type.
class Preferences {
public:
  virtual ~Preferences() = default;

  std::optional<QString> getString(const QString &key) const;
  std::optional<bool> getBool(const QString &key) const;
  std::optional<double> getDouble(const QString &key) const;

  void setString(const QString &key, const QString &value) { write(key, value); }
  void setBool(const QString &key, bool value) { write(key, value); }
  void setDouble(const QString &key, double value) { write(key, value); }
  virtual void remove(const QString &key) = 0;

  // The app's own store (QSettings in the user's configuration folder).
  static Preferences &instance();

protected:
  // An invalid value when the key is absent.
  virtual QVariant read(const QString &key) const = 0;
  virtual void write(const QString &key, const QVariant &value) = 0;
};

// Preferences kept by QSettings. A settings file gives back booleans and numbers as text;
// the typed getters read them back.
class SettingsPreferences final : public Preferences {
public:
  // The application's own settings.
  SettingsPreferences();
  // An INI file of its own, for tests.
  explicit SettingsPreferences(const QString &iniPath);

  void remove(const QString &key) override;

protected:
  QVariant read(const QString &key) const override;
  void write(const QString &key, const QVariant &value) override;

private:
  QSettings m_settings;
};

// Preferences that live as long as the object; for tests.
class MemoryPreferences final : public Preferences {
public:
  void remove(const QString &key) override { m_values.remove(key); }
  bool contains(const QString &key) const { return m_values.contains(key); }

protected:
  QVariant read(const QString &key) const override { return m_values.value(key); }
  void write(const QString &key, const QVariant &value) override { m_values.insert(key, value); }

private:
  QHash<QString, QVariant> m_values;
};

} // namespace ostrel
