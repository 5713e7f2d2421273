/*
 * Keeps the sign-in token in the secure store, with a copy in memory and a way out when that store
 * fails. `read` tries the memory copy, then the secure store, then the older preferences copy,
 * which it moves over through `save`. The first `SecretStoreError` in any of the three operations
 * sets `m_fallback`; nothing here resets it, so the secure store is left alone from then on.
 */
#include "app/token_storage.h"

#include <QDebug>

namespace ostrel {

SecureTokenStorage::SecureTokenStorage(SecretStore &secrets, Preferences &preferences)
    : m_secrets(secrets), m_legacy(preferences) {}

SecureTokenStorage &SecureTokenStorage::instance() {
  static SecureTokenStorage storage(SecretStore::instance(), Preferences::instance());
  return storage;
}

// The memory copy has to come first: after a failed `save` the new token exists only there, while
// the preferences may still hold an older one.
QCoro::Task<std::optional<QString>> SecureTokenStorage::read() {
  // A copy: QCoro 0.8 moves from a member named in co_return, which would empty the cache.
  if (m_cached)
    co_return std::optional<QString>(m_cached);
  if (m_fallback)
    co_return m_legacy.read();
  try {
    if (const std::optional<QString> stored = co_await m_secrets.read(kAuthTokenKey)) {
      m_cached = stored;
      co_return stored;
    }
  } catch (const SecretStoreError &error) {
    qWarning().noquote() << QStringLiteral("secure storage is unavailable, using the preferences copy of the "
                                           "token: ") +
                                error.message();
    m_fallback = true;
    co_return m_legacy.read();
  }
  // Reached only when the secure store answered and held no token. That answer is not cached, so
  // the next `read` asks again.
  const std::optional<QString> legacy = m_legacy.read();
  if (!legacy)
    co_return std::nullopt;
  // A secret must not wait in the clear for the next save: it moves into the secure store now,
  // and the copy stays only while that store fails.
  QString moved = *legacy;
  // `save` handles a `SecretStoreError` itself and keeps the preferences copy in that case, so the
  // token can be returned either way.
  co_await save(std::move(moved));
  co_return legacy;
}

// Taken by value, because the coroutine uses the token again after it has been suspended in the
// write.
QCoro::Task<> SecureTokenStorage::save(QString token) {
  if (!m_fallback) {
    try {
      co_await m_secrets.write(kAuthTokenKey, token);
      // Only after the write has succeeded: cleared earlier, a failing write would leave no stored
      // copy at all.
      m_legacy.clear();
    } catch (const SecretStoreError &error) {
      qWarning().noquote() << QStringLiteral("secure storage is unavailable, the token is kept for this run "
                                             "only: ") +
                                  error.message();
      m_fallback = true;
    }
  }
  // Runs after success, failure and in fallback alike, so the next `read` returns this token in
  // each case.
  m_cached = token;
}

QCoro::Task<> SecureTokenStorage::clear() {
  if (!m_fallback) {
    try {
      co_await m_secrets.remove(kAuthTokenKey);
    } catch (const SecretStoreError &error) {
      qWarning().noquote() << QStringLiteral("secure storage is unavailable, the token is kept for this run "
                                             "only: ") +
                                  error.message();
      m_fallback = true;
    }
  }
  // Outside the `try`, so that a failing secure store does not keep these two copies alive; in
  // this run `read` then finds no token.
  m_legacy.clear();
  m_cached.reset();
}

QCoro::Task<std::optional<QString>> getAuthToken() {
  std::optional<QString> token = co_await SecureTokenStorage::instance().read();
  co_return token;
}

QCoro::Task<std::optional<QString>> OstrelTokenProvider::getToken() {
  // Asks the storage on each call instead of keeping the token, so a sign-in or sign-out takes
  // effect with the next request.
  std::optional<QString> token = co_await getAuthToken();
  co_return token;
}

} // namespace ostrel
