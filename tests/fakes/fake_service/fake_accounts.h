#pragma once

#include "fake_service/fake_rest_routes.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "fake_service/sign_in_codes.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ostrel::test {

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
// routes serve the op store of the account whose token they carry.
class FakeAccounts {
public:
  // How long a code can be used, and how many wrong codes a track takes.
  static constexpr std::chrono::milliseconds kCodeLifetime = SignInCodes::kCodeLifetime;
  static constexpr int kMaxMisses = SignInCodes::kMaxMisses;

  // `service` must outlive the accounts.
  explicit FakeAccounts(FakeService &service);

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

  void setCodeLifetime(std::chrono::milliseconds lifetime) { m_codes.setCodeLifetime(lifetime); }
  // Told every code as it is issued.
  void setCodeListener(std::function<void(const QString &email, const QString &code)> listener) {
    m_codes.setCodeListener(std::move(listener));
  }

private:
  ScriptedAnswer requestOtp(const RecordedRequest &request);
  ScriptedAnswer verifyOtp(const RecordedRequest &request);
  ScriptedAnswer signOut(const RecordedRequest &request);
  ScriptedAnswer sync(const RecordedRequest &request);
  void renamed(FakeAccount &account);

  FakeService &m_service;
  std::map<QString, FakeAccount> m_accounts; // e-mail -> account
  SignInCodes m_codes;
  qint64 m_nextUserId = 1;
};

} // namespace ostrel::test
