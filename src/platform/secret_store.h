#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace ostrel {

// The secure credential store could not do what was asked; the message says what and why.
class SecretStoreError : public std::runtime_error {
public:
  explicit SecretStoreError(const QString &message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString &message() const noexcept { return m_message; }

private:
  QString m_message;
};

// One text value per key in the system's secure credential storage. Every call fails with
// SecretStoreError when the store does; nothing is ever kept in the clear instead.
class SecretStore {
public:
  virtual ~SecretStore() = default;

  // Waits for the value under key; none when nothing is stored there.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Waits until value is stored under key.
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // Waits until nothing is stored under key; a key with no value is no failure.
  virtual QCoro::Task<> remove(QString key) = 0;

  // The app's store, over the system keychain.
  static SecretStore &instance();
};

// The system keychain through qtkeychain, under one service name.
class KeychainSecretStore final : public SecretStore {
public:
  explicit KeychainSecretStore(QString service);

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

private:
  QString m_service;
};

// Values held in memory; for tests. While failing, every call fails as a broken keychain would.
class MemorySecretStore final : public SecretStore {
public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

  void setFailing(bool failing) { m_failing = failing; }
  const QHash<QString, QString> &values() const { return m_values; }

private:
  void failIfFailing(const QString &what, const QString &key) const;

  QHash<QString, QString> m_values;
  bool m_failing = false;
};

} // namespace ostrel
