/*
 * Ties e-mail code sign-in, REST state and op stores together, one set per account, on a single
 * FakeService. The token links them: verifying a code puts a fresh one into both the account and
 * its store, and later requests are matched to an account by that token through byToken. Signing
 * out empties both copies. Accounts are made on first use and stay in the map, so references and
 * callbacks to them keep working.
 */
#include "fake_service/fake_accounts.h"
#include "fake_service/json_fields.h"

#include <QRandomGenerator>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

ScriptedAnswer answer(const Json &body, int status = 200) {
  return ScriptedAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

ScriptedAnswer refusal(const QString &message) {
  return answer(Json{{"error", message.toStdString()}}, 403);
}

// Parsing runs with exceptions off, so malformed text yields a discarded value. That, like an
// array or a bare string, becomes an empty object, and handlers can look up fields without
// checking the body first.
Json bodyOf(const RecordedRequest &request) {
  Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
  return body.is_object() ? body : Json::object();
}

// The length counts raw bytes, so 16 gives 32 hex characters. The upper limit of bounded() is
// exclusive, which makes 0 to 255 the range of each byte.
QString randomHex(int bytes) {
  QByteArray raw(bytes, '\0');
  for (char &byte : raw)
    byte = char(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

} // namespace

// The handlers capture this object by pointer, so it must stay at its address for as long as the
// service may still call the routes.
FakeAccounts::FakeAccounts(FakeService &service) : m_service(service) {
  service.addRoute("POST", QStringLiteral("/api/request-otp"),
                   [this](const RecordedRequest &request) { return requestOtp(request); });
  service.addRoute("POST", QStringLiteral("/api/verify-otp"),
                   [this](const RecordedRequest &request) { return verifyOtp(request); });
  service.addRoute("POST", QStringLiteral("/api/sign-out"),
                   [this](const RecordedRequest &request) { return signOut(request); });
  // Pull and push share one handler, which checks the token once and then picks the direction by
  // the request method.
  service.addRoute("GET", QStringLiteral("/api/sync-pull"),
                   [this](const RecordedRequest &request) { return sync(request); });
  service.addRoute("POST", QStringLiteral("/api/sync-push"),
                   [this](const RecordedRequest &request) { return sync(request); });
}

// Looking up by the normalised e-mail makes different spellings of one address reach the same
// account. The returned reference stays valid while later accounts are added, because std::map
// does not move its elements.
FakeAccount &FakeAccounts::account(const QString &email) {
  const QString key = SignInCodes::normalEmail(email);
  auto found = m_accounts.find(key);
  if (found != m_accounts.end())
    return found->second;
  FakeAccount account{.email = key,
                      .token = {},
                      .rest = std::make_unique<FakeRestState>(),
                      .store = std::make_unique<FakeSyncStore>(m_service)};
  account.rest->user = Json{{"id", m_nextUserId++},
                            {"email", key.toStdString()},
                            {"name", key.section(QLatin1Char('@'), 0, 0).toStdString()},
                            {"owner_id", nullptr},
                            {"registered", true},
                            {"is_admin", false},
                            {"is_deleted", false}};
  FakeAccount &made = m_accounts.emplace(key, std::move(account)).first->second;
  // Set only after the insertion, because the callback must refer to the element in the map. The
  // local account has been moved from and dies when this method returns.
  made.rest->renamed = [this, &made] { renamed(made); };
  return made;
}

const FakeAccount *FakeAccounts::byToken(const QByteArray &token) const {
  // Signed-out accounts hold an empty token, so without this check a request with no token would
  // match the first of them.
  if (token.isEmpty())
    return nullptr;
  for (const auto &[email, account] : m_accounts) {
    if (account.token.toUtf8() == token)
      return &account;
  }
  return nullptr;
}

void FakeAccounts::serveRestRoutes() {
  // Passing a lookup instead of a fixed state means the token is resolved on each request, so a
  // sign-out or a new sign-in counts from the next call on.
  installRestRoutes(m_service, [this](const QByteArray &token) -> FakeRestState * {
    const FakeAccount *known = byToken(token);
    return known ? known->rest.get() : nullptr;
  });
}

// Runs after the REST route has stored the new name, which is why it can read the name from the
// user.
void FakeAccounts::renamed(FakeAccount &account) {
  account.store->renameOwner(textOf(account.rest->user, "name"));
}

QString FakeAccounts::lastCode(const QString &email) const {
  return m_codes.lastCode(email);
}

ScriptedAnswer FakeAccounts::requestOtp(const RecordedRequest &request) {
  const auto issued = m_codes.request(textOf(bodyOf(request), "email"));
  if (const QString *refused = std::get_if<QString>(&issued))
    return refusal(*refused);
  // Only the track id goes back to the client; a test gets the code itself from lastCode or the
  // code listener.
  return answer(Json{{"track_id", std::get<SignInCodes::Issued>(issued).trackId.toStdString()}});
}

ScriptedAnswer FakeAccounts::verifyOtp(const RecordedRequest &request) {
  const Json body = bodyOf(request);
  const auto verified = m_codes.verify(textOf(body, "track_id"), textOf(body, "code"));
  if (const QString *refused = std::get_if<QString>(&verified))
    return refusal(*refused);
  FakeAccount &signedIn = account(std::get<SignInCodes::Verified>(verified).email);
  // Each sign-in replaces the account's token, so the one from an earlier sign-in stops matching.
  // The store has to be given the same value.
  signedIn.token = QStringLiteral("token-") + randomHex(16);
  signedIn.store->setToken(signedIn.token);
  return answer(Json{{"token", signedIn.token.toStdString()}, {"user", signedIn.rest->user}});
}

ScriptedAnswer FakeAccounts::signOut(const RecordedRequest &request) {
  const QByteArray token = request.header("Authorization");
  const FakeAccount *known = byToken(token);
  // The bare token must arrive in both the header and the body, and the two must be equal.
  if (!known || textOf(bodyOf(request), "token").toUtf8() != token)
    return refusal(QStringLiteral("invalid token"));
  // byToken gives a const account, so it is fetched again for writing. Its e-mail is the map key,
  // so at() finds it.
  FakeAccount &account = m_accounts.at(known->email);
  account.token.clear();
  account.store->setToken(QString());
  return answer(Json::object());
}

ScriptedAnswer FakeAccounts::sync(const RecordedRequest &request) {
  const QByteArray authorization = request.header("Authorization");
  // Unlike sign-out, sync wants the "Bearer " prefix. With nothing after the prefix the token is
  // empty, and byToken turns it down.
  const FakeAccount *known =
      authorization.startsWith("Bearer ") ? byToken(authorization.mid(int(qstrlen("Bearer ")))) : nullptr;
  if (!known)
    return refusal(QStringLiteral("invalid token"));
  if (request.method == "GET")
    return known->store->pull(request);
  return known->store->push(request);
}

} // namespace ostrel::test
