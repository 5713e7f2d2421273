/*
 * Runs the account's session from the code request to sign-out or deletion, as coroutines over the
 * services in SessionParts. requestOtp gives the track id that verifyOtp sends back with the code;
 * verifyOtp stores the token and prepares local mode before activateSession fills the replica and
 * starts the services. Being signed in has no flag of its own: it is a stored token together with
 * active local mode. A fill that fails is therefore undone through signOut, which takes both away.
 */
#include "app/session/session.h"

#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/app_info.h"
#include "app/l10n/app_localizations.h"
#include "app/local/app_badge_service.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/token_storage.h"
#include "shared/live_socket.h"
#include "shared/ostrel_api.h"
#include "shared/utils/run_detached.h"

#include <exception>

namespace ostrel {
namespace {

const QString kRequestOtpPath = QStringLiteral("/api/request-otp");
const QString kVerifyOtpPath = QStringLiteral("/api/verify-otp");
const QString kSignOutPath = QStringLiteral("/api/sign-out");
// Compared with the service's text letter by letter; on any difference requestOtp raises the
// refusal instead of giving invalidEmail.
const QString kInvalidEmailMessage = QStringLiteral("Некорректный email");
const QString kUnknownLoginErrorPrefix = QStringLiteral("Неизвестная ошибка входа: ");
const QString kAgentLinePrefix = QStringLiteral("agent: ");

QString errorText(const std::exception &error) {
  return QString::fromUtf8(error.what());
}

// The verified sign-in, checked whole before anything is kept.
struct VerifiedSignIn {
  QString token;
  QString email;
};

// Throws a TypeFailure at the first field that is missing or of the wrong type, so verifyOtp
// stores nothing from a partial answer. An empty token counts as missing.
VerifiedSignIn readVerifyAnswer(const Json &answer) {
  const auto fault = [](const char *what) {
    return TypeFailure(kVerifyOtpPath + QStringLiteral(" answer: ") + QString::fromLatin1(what));
  };
  const auto token = answer.find("token");
  if (token == answer.end() || !token->is_string() || token->get<std::string>().empty())
    throw fault("\"token\" is not a non-empty text");
  const auto user = answer.find("user");
  if (user == answer.end() || !user->is_object())
    throw fault("\"user\" is not an object");
  const auto email = user->find("email");
  if (email == user->end() || !email->is_string())
    throw fault("\"user\".\"email\" is not a text");
  return VerifiedSignIn{.token = QString::fromStdString(token->get<std::string>()),
                        .email = QString::fromStdString(email->get<std::string>())};
}

QCoro::Task<> startAgentsOnce() {
  const QStringList messages = co_await AgentService::instance().startAll();
  for (const QString &message : messages)
    printConsoleLine(kAgentLinePrefix + message);
}

} // namespace

QString translate(OtpLoginError error) {
  switch (error) {
  case OtpLoginError::invalidEmail:
    return pick(QStringLiteral("Невалидный email"), QStringLiteral("Invalid email"));
  case OtpLoginError::wrongCode:
    return pick(QStringLiteral("Неверный код"), QStringLiteral("Wrong code"));
  case OtpLoginError::tooManyAttempts:
    return pick(QStringLiteral("Слишком много попыток, запросите новый код"),
                QStringLiteral("Too many attempts, request a new code"));
  case OtpLoginError::expiredCode:
    return pick(QStringLiteral("Код истёк, запросите новый"),
                QStringLiteral("The code has expired, request a new one"));
  // Leaves the switch for the text below it. Without a default label, the compiler can warn when a
  // new error has no case here.
  case OtpLoginError::network:
    break;
  }
  return pick(QStringLiteral("Нет соединения с сервером"), QStringLiteral("No connection to the server"));
}

// Matches whole messages in the service's own wording, whatever the interface language is. These
// literals must follow the service and not the texts in translate, even where the two read the
// same.
OtpLoginError _translateServerError(const QString &message) {
  if (message == QStringLiteral("Неверный код"))
    return OtpLoginError::wrongCode;
  if (message == QStringLiteral("Слишком много попыток, запросите новый код"))
    return OtpLoginError::tooManyAttempts;
  if (message == QStringLiteral("Код истёк, запросите новый"))
    return OtpLoginError::expiredCode;
  throw OstrelError(kUnknownLoginErrorPrefix + message);
}

Session::Session(SessionParts parts) : m_parts(std::move(parts)) {}

// Built at the first call. stopAgents hands its task back so that a sign-out can wait for it,
// while the two start functions detach theirs and return without waiting.
Session &Session::instance() {
  static Session session(SessionParts{
      .api = LoginApi::instance(),
      .tokens = SecureTokenStorage::instance(),
      .localMode = LocalMode::instance(),
      .sync = SyncService::instance(),
      .badges = AppBadgeService::instance(),
      .liveSocket = LiveSocket::instance(),
      .log = AppLog::instance(),
      .stopAgents = [](QString reason) { return AgentService::instance().stopAll(std::move(reason)); },
      .startAgents = [] { runDetached(startAgentsOnce(), QStringLiteral("the bots' start")); },
      .startDeviceHub = [] { runDetached(DeviceHub::instance().start(), QStringLiteral("the device hub")); },
  });
  return session;
}

QCoro::Task<OtpRequest> Session::requestOtp(QString email) {
  Json body{{"email", email.toStdString()}};
  Json answer;
  try {
    answer = co_await m_parts.api._post(kRequestOtpPath, std::move(body));
  } catch (const ForbiddenException &refused) {
    if (refused.message() != kInvalidEmailMessage)
      throw;
    co_return OtpRequest{.trackId = std::nullopt, .error = OtpLoginError::invalidEmail};
  } catch (const TypeFailure &) {
    // Handlers are tried in order, so this one must stand before the general one; otherwise a
    // malformed answer would be reported as a lost connection.
    throw;
  } catch (const std::exception &) {
    // Here `network` covers more than a lost connection: a timeout, a body that is not JSON and a
    // status such as 500 end up here too.
    co_return OtpRequest{.trackId = std::nullopt, .error = OtpLoginError::network};
  }
  // A missing or non-text track id is not treated as an error: both fields stay empty, and the
  // caller has to handle that third outcome.
  const auto trackId = answer.find("track_id");
  if (trackId == answer.end() || !trackId->is_string())
    co_return OtpRequest{};
  co_return OtpRequest{.trackId = QString::fromStdString(trackId->get<std::string>()), .error = std::nullopt};
}

QCoro::Task<std::optional<OtpLoginError>> Session::verifyOtp(QString trackId, QString code) {
  // Read outside the try block, so a failure here is raised and not reported as `network`, and the
  // code has not been sent yet.
  const AppInfo appInfo = co_await getAppInfo(m_parts.localMode.preferences());
  Json body{
      {"track_id", trackId.toStdString()}, {"code", code.toStdString()}, {"app_info", appInfo.toJson()}};
  Json answer;
  try {
    answer = co_await m_parts.api._post(kVerifyOtpPath, std::move(body));
  } catch (const ForbiddenException &refused) {
    // An unknown message throws out of this handler. The handlers below belong to the same try
    // block and do not catch it, so it reaches the caller.
    co_return _translateServerError(refused.message());
  } catch (const TypeFailure &) {
    throw;
  } catch (const std::exception &) {
    co_return OtpLoginError::network;
  }
  // Must come before the save: a malformed answer then leaves the token storage as it was.
  const VerifiedSignIn signIn = readVerifyAnswer(answer);
  QString token = signIn.token;
  co_await m_parts.tokens.save(std::move(token));
  m_parts.console(signIn.email + QStringLiteral(" signed in"));
  QString email = signIn.email;
  co_await m_parts.localMode.bootstrapFor(email);
  const std::optional<OtpLoginError> failure = co_await activateSession(signIn.email);
  co_return failure;
}

QCoro::Task<std::optional<OtpLoginError>> Session::activateSession(QString email) {
  bool filled = false;
  // The exception is kept for later because a catch block cannot co_await, and signOut has to
  // finish before the failure is raised.
  std::exception_ptr openFailure;
  try {
    filled = co_await m_parts.sync.bootstrapNewDevice(email);
  } catch (...) {
    openFailure = std::current_exception();
  }
  // Without its replica the session would hold a token that isLoggedIn refuses.
  if (!openFailure && filled && !m_parts.localMode.active())
    openFailure = std::make_exception_ptr(
        StateError(QStringLiteral("the replica of ") + email + QStringLiteral(" could not be opened")));
  if (openFailure) {
    co_await signOut();
    std::rethrow_exception(openFailure);
  }
  // No exception but no data either: the account is signed out again and the user may retry, as
  // after a lost connection.
  if (!filled) {
    co_await signOut();
    co_return OtpLoginError::network;
  }
  // Reached only with a filled replica and active local mode. The sync start is detached, so a
  // slow one does not hold up the sign-in.
  runDetached(m_parts.sync.start(), QStringLiteral("the sync start"));
  m_parts.startAgents();
  m_parts.startDeviceHub();
  m_parts.badges.start();
  m_parts.log.add(kSignInLinePrefix + email);
  co_return std::nullopt;
}

QCoro::Task<bool> Session::isLoggedIn() {
  const std::optional<QString> token = co_await m_parts.tokens.read();
  co_return token.has_value() && m_parts.localMode.active();
}

// The bots are stopped and waited for first, while sync, the socket and local mode are still up.
// activateSession also calls this before it has started anything, so each stop here has to cope
// with a service that is not running.
QCoro::Task<> Session::signOut() {
  m_parts.log.add(kSignOutLine);
  co_await m_parts.stopAgents(kSignOutLine);
  m_parts.sync.stop();
  m_parts.badges.stop();
  m_parts.liveSocket.disconnect();
  m_parts.localMode.deactivate();
  // Read before it is cleared, since the request below needs it. Clearing comes before the
  // request, so the device is signed out even when the service does not answer.
  const std::optional<QString> token = co_await m_parts.tokens.read();
  co_await m_parts.tokens.clear();
  // Without a stored token, as on a second sign-out, there is nothing to tell the service.
  if (!token)
    co_return;
  Json body{{"token", token->toStdString()}};
  try {
    // A failure is only printed, because the local sign-out is already done. With the default
    // limit, a silent service can keep the caller waiting here for 15 seconds.
    co_await m_parts.api._post(kSignOutPath, std::move(body), token);
  } catch (const std::exception &failure) {
    m_parts.console(kSignOutFailedPrefix + errorText(failure));
  }
}

// Sends no request, unlike signOut: the caller has the service delete the account first, and the
// bots get a reason of their own.
QCoro::Task<> Session::deleteAccount() {
  co_await m_parts.stopAgents(kDeleteAccountReason);
  m_parts.sync.stop();
  m_parts.liveSocket.disconnect();
  m_parts.localMode.deactivate();
  co_await m_parts.tokens.clear();
}

QCoro::Task<bool> isLoggedIn() {
  const bool loggedIn = co_await Session::instance().isLoggedIn();
  co_return loggedIn;
}

QCoro::Task<> signOut() {
  co_await Session::instance().signOut();
}

QCoro::Task<> deleteAccount() {
  co_await Session::instance().deleteAccount();
}

} // namespace ostrel
