#pragma once

#include "app/session/login_api.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

class AppBadgeService;
class AppLog;
class LiveSocket;
class LocalMode;
class SecureTokenStorage;
class SyncService;

// Why a sign-in step did not go through, as the screen words it.
enum class OtpLoginError { invalidEmail, wrongCode, tooManyAttempts, expiredCode, network };

// The error's text in the interface language.
QString translate(OtpLoginError error);
// The service's refusal of a code; another message raises "Неизвестная ошибка входа: " + it.
OtpLoginError _translateServerError(const QString &message);

// The lines of the session's life.
inline const QString kSignOutLine = QStringLiteral("выход из аккаунта");
inline const QString kDeleteAccountReason = QStringLiteral("удаление аккаунта");
inline const QString kSignInLinePrefix = QStringLiteral("вход: ");
inline const QString kSignOutFailedPrefix = QStringLiteral("sign-out on server failed: ");

// What a code request gives: a track id, an error, or neither.
struct OtpRequest {
  std::optional<QString> trackId;
  std::optional<OtpLoginError> error;
};

// What the session starts and stops; every reference outlives the session.
struct SessionParts {
  LoginApi &api;
  SecureTokenStorage &tokens;
  LocalMode &localMode;
  SyncService &sync;
  AppBadgeService &badges;
  LiveSocket &liveSocket;
  AppLog &log;
  // Stops every bot with the reason given.
  std::function<QCoro::Task<>(QString reason)> stopAgents;
  // Start this machine's bots and the device hub; return at once.
  std::function<void()> startAgents;
  std::function<void()> startDeviceHub;
  ConsoleLine console = &printConsoleLine;
};

// The account's session on this device: signing in with an e-mail code, starting the
// account's services, signing out and the local half of an account deletion.
class Session {
public:
  explicit Session(SessionParts parts);

  // The app's session over the process-wide services.
  static Session &instance();

  // Asks the service to mail a code to `email` (passed trimmed). A ForbiddenException other
  // than the invalid e-mail, and program faults, are raised.
  QCoro::Task<OtpRequest> requestOtp(QString email);
  // Checks the code; on success stores the token, fills the account's replica and starts its
  // services. None means signed in. An unknown refusal, a malformed answer and a replica that
  // cannot be opened are raised.
  QCoro::Task<std::optional<OtpLoginError>> verifyOtp(QString trackId, QString code);
  // Fills the signed-in account's replica for the first time and starts its services; a failed
  // fill signs out again and gives `network`, a replica that cannot be opened signs out and is
  // raised.
  QCoro::Task<std::optional<OtpLoginError>> activateSession(QString email);

  // A token is stored and local mode is on.
  QCoro::Task<bool> isLoggedIn();
  // Stops the account's services, deletes its replica and token, then tells the service.
  QCoro::Task<> signOut();
  // The local half of an account deletion the service has done.
  QCoro::Task<> deleteAccount();

private:
  SessionParts m_parts;
};

// The app session's calls.
QCoro::Task<bool> isLoggedIn();
QCoro::Task<> signOut();
QCoro::Task<> deleteAccount();

} // namespace ostrel
