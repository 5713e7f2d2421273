#pragma once

#include "fake_service/fake_rest_routes.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ostrel::test {

// The service's texts for a refused sign-in.
inline const QString kOtpInvalidEmail = QStringLiteral("Некорректный email");
inline const QString kOtpWrongCode = QStringLiteral("Неверный код");
inline const QString kOtpTooManyAttempts = QStringLiteral("Слишком много попыток, запросите новый код");
inline const QString kOtpExpiredCode = QStringLiteral("Код истёк, запросите новый");

// One account of the fake: its sign-in token (empty while signed out), what its REST routes
// answer (the user the service writes for it in `rest->user`) and its own op store.
struct FakeAccount {
  QString email;
  QString token;
  std::unique_ptr<FakeRestState> rest;
  std::unique_ptr<FakeSyncStore> store;
};

// Sign-in by e-mail code on a FakeService: POST "/api/request-otp" issues a six-digit code for a
// new track, POST "/api/verify-otp" turns a right code into the account's token and user, POST
// "/api/sign-out" kills the token. One account per e-mail (trimmed, lower-cased); the sync
// routes serve the op store of the account whose token they carry. With a folder, the accounts
// are kept in its "accounts.json" and read back by the next instance.
class FakeAccounts {
public:
  // How long a code can be used, and how many wrong codes a track takes.
  static constexpr std::chrono::milliseconds kCodeLifetime{10 * 60 * 1000};
  static constexpr int kMaxMisses = 5;

  // `service` must outlive the accounts.
  explicit FakeAccounts(FakeService &service, std::optional<QString> folder = std::nullopt);

  // The account of this e-mail, made when new, so a test can seed its op store before the
  // sign-in.
  FakeAccount &account(const QString &email);
  // The account whose live token this is; null for none.
  const FakeAccount *byToken(const QByteArray &token) const;
  // Serves the REST routes (installRestRoutes) for the account of each request's token: its
  // own user, projects and tasks. A rename is also written into its op store as a member change
  // (FakeSyncStore::renameOwner), as the service does, so its devices' replicas follow.
  void serveRestRoutes();
  // The code issued last for this e-mail; empty when none was.
  QString lastCode(const QString &email) const;

  void setCodeLifetime(std::chrono::milliseconds lifetime) { m_codeLifetime = lifetime; }
  // Told every code as it is issued (the dev service prints it).
  void setCodeListener(std::function<void(const QString &email, const QString &code)> listener) {
    m_codeListener = std::move(listener);
  }

private:
  struct Track {
    QString email;
    QString code;
    QElapsedTimer issued;
    int misses = 0;
  };

  ScriptedAnswer requestOtp(const RecordedRequest &request);
  ScriptedAnswer verifyOtp(const RecordedRequest &request);
  ScriptedAnswer signOut(const RecordedRequest &request);
  ScriptedAnswer sync(const RecordedRequest &request);
  void renamed(FakeAccount &account);
  void load();
  void save() const;

  FakeService &m_service;
  std::optional<QString> m_folder;
  std::map<QString, FakeAccount> m_accounts; // e-mail -> account
  QHash<QString, Track> m_tracks;            // track id -> track
  QHash<QString, QString> m_lastCodes;       // e-mail -> code
  std::chrono::milliseconds m_codeLifetime = kCodeLifetime;
  std::function<void(const QString &, const QString &)> m_codeListener;
  qint64 m_nextUserId = 1;
};

} // namespace ostrel::test
