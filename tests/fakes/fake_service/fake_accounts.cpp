#include "fake_service/fake_accounts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kAccountsFile = QStringLiteral("accounts.json");

ScriptedAnswer answer(const Json &body, int status = 200) {
  return ScriptedAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

ScriptedAnswer refusal(const QString &message) {
  return answer(Json{{"error", message.toStdString()}}, 403);
}

Json bodyOf(const RecordedRequest &request) {
  Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
  return body.is_object() ? body : Json::object();
}

QString textOf(const Json &object, const char *key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                     : QString();
}

QString normalEmail(const QString &email) {
  return email.trimmed().toLower();
}

// Something before the "@" and a domain after it.
bool plausibleEmail(const QString &email) {
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  return at > 0 && at < email.size() - 1 && email.count(QLatin1Char('@')) == 1;
}

QString randomHex(int bytes) {
  QByteArray raw(bytes, '\0');
  for (char &byte : raw)
    byte = char(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

} // namespace

FakeAccounts::FakeAccounts(FakeService &service, std::optional<QString> folder)
    : m_service(service), m_folder(std::move(folder)) {
  load();
  service.addRoute("POST", QStringLiteral("/api/request-otp"),
                   [this](const RecordedRequest &request) { return requestOtp(request); });
  service.addRoute("POST", QStringLiteral("/api/verify-otp"),
                   [this](const RecordedRequest &request) { return verifyOtp(request); });
  service.addRoute("POST", QStringLiteral("/api/sign-out"),
                   [this](const RecordedRequest &request) { return signOut(request); });
  service.addRoute("GET", QStringLiteral("/api/sync-pull"),
                   [this](const RecordedRequest &request) { return sync(request); });
  service.addRoute("POST", QStringLiteral("/api/sync-push"),
                   [this](const RecordedRequest &request) { return sync(request); });
}

FakeAccount &FakeAccounts::account(const QString &email) {
  const QString key = normalEmail(email);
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
  made.rest->renamed = [this, &made] { renamed(made); };
  return made;
}

const FakeAccount *FakeAccounts::byToken(const QByteArray &token) const {
  if (token.isEmpty())
    return nullptr;
  for (const auto &[email, account] : m_accounts) {
    if (account.token.toUtf8() == token)
      return &account;
  }
  return nullptr;
}

void FakeAccounts::serveRestRoutes() {
  installRestRoutes(m_service, [this](const QByteArray &token) -> FakeRestState * {
    const FakeAccount *known = byToken(token);
    return known ? known->rest.get() : nullptr;
  });
}

void FakeAccounts::renamed(FakeAccount &account) {
  account.store->renameOwner(textOf(account.rest->user, "name"));
  save();
}

QString FakeAccounts::lastCode(const QString &email) const {
  return m_lastCodes.value(normalEmail(email));
}

ScriptedAnswer FakeAccounts::requestOtp(const RecordedRequest &request) {
  const QString email = normalEmail(textOf(bodyOf(request), "email"));
  if (!plausibleEmail(email))
    return refusal(kOtpInvalidEmail);
  const QString code =
      QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
  const QString trackId = QStringLiteral("track-") + randomHex(8);
  Track track{.email = email, .code = code, .issued = {}, .misses = 0};
  track.issued.start();
  m_tracks.insert(trackId, track);
  m_lastCodes.insert(email, code);
  if (m_codeListener)
    m_codeListener(email, code);
  return answer(Json{{"track_id", trackId.toStdString()}});
}

ScriptedAnswer FakeAccounts::verifyOtp(const RecordedRequest &request) {
  const Json body = bodyOf(request);
  const auto track = m_tracks.find(textOf(body, "track_id"));
  if (track == m_tracks.end())
    return refusal(kOtpExpiredCode);
  if (track->misses >= kMaxMisses)
    return refusal(kOtpTooManyAttempts);
  if (track->issued.elapsed() >= m_codeLifetime.count())
    return refusal(kOtpExpiredCode);
  if (textOf(body, "code") != track->code) {
    ++track->misses;
    return refusal(kOtpWrongCode);
  }
  FakeAccount &signedIn = account(track->email);
  m_tracks.erase(track);
  signedIn.token = QStringLiteral("token-") + randomHex(16);
  signedIn.store->setToken(signedIn.token);
  save();
  return answer(Json{{"token", signedIn.token.toStdString()}, {"user", signedIn.rest->user}});
}

ScriptedAnswer FakeAccounts::signOut(const RecordedRequest &request) {
  const QByteArray token = request.header("Authorization");
  const FakeAccount *known = byToken(token);
  if (!known || textOf(bodyOf(request), "token").toUtf8() != token)
    return refusal(QStringLiteral("invalid token"));
  FakeAccount &account = m_accounts.at(known->email);
  account.token.clear();
  account.store->setToken(QString());
  save();
  return answer(Json::object());
}

ScriptedAnswer FakeAccounts::sync(const RecordedRequest &request) {
  const QByteArray authorization = request.header("Authorization");
  const FakeAccount *known =
      authorization.startsWith("Bearer ") ? byToken(authorization.mid(int(qstrlen("Bearer ")))) : nullptr;
  if (!known)
    return refusal(QStringLiteral("invalid token"));
  if (request.method == "GET")
    return known->store->pull(request);
  const ScriptedAnswer pushed = known->store->push(request);
  save();
  return pushed;
}

void FakeAccounts::load() {
  if (!m_folder)
    return;
  QFile file(QDir(*m_folder).filePath(kAccountsFile));
  if (!file.exists())
    return;
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + file.fileName().toStdString());
  const QByteArray text = file.readAll();
  const Json saved = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  if (!saved.is_array())
    throw std::runtime_error(file.fileName().toStdString() + " is not a list of accounts");
  for (const Json &entry : saved) {
    FakeAccount &loaded = account(textOf(entry, "email"));
    loaded.token = textOf(entry, "token");
    loaded.store->setToken(loaded.token);
    Json &user = loaded.rest->user;
    if (entry.contains("user") && entry["user"].is_object())
      user = entry["user"];
    if (user.contains("id") && user["id"].is_number_integer())
      m_nextUserId = std::max(m_nextUserId, user["id"].get<qint64>() + 1);
    if (entry.contains("ops") && entry["ops"].is_array()) {
      for (const Json &op : entry["ops"])
        loaded.store->seed(op);
    }
  }
}

void FakeAccounts::save() const {
  if (!m_folder)
    return;
  Json saved = Json::array();
  for (const auto &[email, account] : m_accounts) {
    Json ops = Json::array();
    for (const Json &op : account.store->ops())
      ops.push_back(op);
    saved.push_back(Json{{"email", email.toStdString()},
                         {"token", account.token.toStdString()},
                         {"user", account.rest->user},
                         {"ops", ops}});
  }
  QDir().mkpath(*m_folder);
  QSaveFile file(QDir(*m_folder).filePath(kAccountsFile));
  const std::string text = saved.dump(2);
  // Called from the server's handlers, where nothing may be thrown.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
    qWarning().noquote() << QStringLiteral("cannot write ") + file.fileName() + QStringLiteral(": ") +
                                file.errorString();
}

} // namespace ostrel::test
