#pragma once

#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ostrel {

// The key of the sign-in token, in secure storage and in the older preferences copy.
inline const QString kAuthTokenKey = QStringLiteral("ostrel.auth.token");

// The copy of the token that older versions kept in the preferences: read once and moved into
// the secure store, never written.
class PreferencesTokenStorage {
public:
  explicit PreferencesTokenStorage(Preferences &preferences) : m_preferences(preferences) {}

  std::optional<QString> read() const { return m_preferences.getString(kAuthTokenKey); }
  void clear() { m_preferences.remove(kAuthTokenKey); }

private:
  Preferences &m_preferences;
};

// The sign-in token in secure storage, with a copy in memory once read. A preferences copy left
// by an older version is moved into the secure store when it is read. When the secure store
// fails, the rest of the run falls back: reads take the preferences copy, a saved token lives
// in memory only (after a restart the user signs in again). No call fails.
class SecureTokenStorage {
public:
  SecureTokenStorage(SecretStore &secrets, Preferences &preferences);

  // The process-wide storage over the system keychain and the app's preferences.
  static SecureTokenStorage &instance();

  // Waits for the token; none when none is stored.
  QCoro::Task<std::optional<QString>> read();
  // Stores the token and drops the preferences copy.
  QCoro::Task<> save(QString token);
  // Removes the token everywhere.
  QCoro::Task<> clear();

private:
  SecretStore &m_secrets;
  PreferencesTokenStorage m_legacy;
  bool m_fallback = false; // the secure store failed once in this run
  std::optional<QString> m_cached;
};

// The stored sign-in token of the process-wide storage; none when none is stored. Never fails.
QCoro::Task<std::optional<QString>> getAuthToken();

// The app's token source for the REST client and the sync transport.
class OstrelTokenProvider final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override;
};

} // namespace ostrel
