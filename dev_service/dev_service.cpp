/*
 * Turns HTTP requests into store calls and the results into JSON answers. The constructor
 * registers the routes on the front; a handler finds the account from the token, checks its input,
 * calls the store and maps a refusal to a 4xx status and a store exception to 500. Calls that
 * change what other accounts see yield a set of accounts, which wake() turns into messages on
 * their open sockets. Calls that end sign-ins are followed by closeEndedSockets(), which a timer
 * also runs. A file's routes are added one file at a time, at the start for stored files and later
 * as uploads are reserved.
 */
#include "dev_service/dev_service.h"
#include "fake_service/json_fields.h"

#include "shared/attachments/attachment_store.h"
#include "shared/model/views.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrlQuery>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace ostrel::dev {
namespace {

using test::textOf;

using test::ScriptedAnswer;

ScriptedAnswer answer(const Json &body, int status = 200) {
  return ScriptedAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

ScriptedAnswer failure(int status, const QString &message) {
  return answer(Json{{"error", message.toStdString()}}, status);
}

// A body that is malformed or no object reads as an empty object, so the sign-in handlers see
// missing fields instead of a parse error. push() and apiRoute() parse for themselves because they
// answer 400 to such a body.
Json bodyOf(const test::RecordedRequest &request) {
  Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
  return body.is_object() ? body : Json::object();
}

// Ids arrive as text or numbers; they compare as text.
QString idOf(const Json &object, const char *key) {
  const auto found = object.find(key);
  if (found == object.end())
    return {};
  // The number 42 and the text "42" both give "42"; a missing key, a fraction, null or any other
  // type gives an empty string.
  if (found->is_number_integer())
    return QString::number(found->get<qint64>());
  return found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

void printLine(const QString &line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  // Flushed per line, so that the output shows at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

const QString kInvalidToken = QStringLiteral("invalid token");

// How often the sockets are checked for sign-ins ended from the console.
constexpr std::chrono::seconds kEndedSocketsCheck{1};

} // namespace

// The routes registered here capture `this`, so the front must not serve requests once the service
// is destroyed.
DevService::DevService(test::FakeService &front, DevStore &store, QString folder)
    : m_front(front), m_store(store), m_folder(std::move(folder)) {
  // mkpath also succeeds when the folder is already there, so a restart passes. Uploads are
  // written into this folder without checking for it again.
  if (!QDir().mkpath(QDir(m_folder).filePath(QStringLiteral("files"))))
    throw std::runtime_error("cannot make the files folder in " + m_folder.toStdString());
  // The tests' REST routes answer what needs no store; the routes below replace theirs.
  test::installRestRoutes(front, [this](const QByteArray &token) -> test::FakeRestState * {
    const std::optional<qint64> account = m_store.accountOfToken(token);
    return account ? restState(*account) : nullptr;
  });
  // Wraps a member function that gets the raw request and does its own token check and parsing.
  // Routes added with apiRoute() get both done for them.
  const auto route = [this](const QByteArray &method, const char *path, auto member) {
    m_front.addRoute(method, QString::fromLatin1(path),
                     [this, member](const Request &request) { return (this->*member)(request); });
  };
  route("POST", "/api/request-otp", &DevService::requestOtp);
  route("POST", "/api/verify-otp", &DevService::verifyOtp);
  route("POST", "/api/sign-out", &DevService::signOut);
  route("GET", "/api/sync-pull", &DevService::pull);
  route("POST", "/api/sync-push", &DevService::push);
  apiRoute("POST", QStringLiteral("/api/delete-account"),
           [this](qint64 account, const Json &) { return deleteAccount(account); });
  apiRoute("POST", QStringLiteral("/api/update-settings"),
           [this](qint64 account, const Json &body) { return updateSettings(account, body); });
  apiRoute("POST", QStringLiteral("/api/check-user"),
           [this](qint64, const Json &body) { return checkUser(body); });
  apiRoute("POST", QStringLiteral("/api/invite-member"),
           [this](qint64 account, const Json &body) { return inviteMember(account, body); });
  apiRoute("POST", QStringLiteral("/api/create-file-uploading"),
           [this](qint64 account, const Json &body) { return createFileUploading(account, body); });
  apiRoute("POST", QStringLiteral("/api/file-uploaded"),
           [this](qint64 account, const Json &body) { return fileUploaded(account, body); });
  // Routes live only in the front's memory while files are recorded in the store, so addresses
  // handed out before a restart need their routes again.
  for (const StoredFile &file : m_store.files())
    installFileRoutes(file.id);
  // The timer is both sender and context and is a member, so no tick can reach the service after
  // its destruction.
  QObject::connect(&m_endedSockets, &QTimer::timeout, &m_endedSockets, [this] { closeEndedSockets(); });
  m_endedSockets.start(kEndedSocketsCheck);
}

// The checks run in a fixed order: an unknown token gives 403 before the body is looked at, a POST
// body that is no JSON object gives 400, and only then does the handler run. Handlers of other
// methods get an empty object. An exception from a handler becomes a 500 here, so handlers can
// call the store without a try of their own.
void DevService::apiRoute(const QByteArray &method, const QString &path,
                          std::function<Answer(qint64 account, const Json &body)> handler) {
  m_front.addRoute(method, path, [this, handler](const Request &request) {
    const std::optional<qint64> account = m_store.accountOfToken(request.header("Authorization"));
    if (!account)
      return failure(403, kInvalidToken);
    Json body = Json::object();
    if (request.method == "POST") {
      body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
      if (!body.is_object())
        return failure(400, QStringLiteral("the body is not a JSON object"));
    }
    try {
      return handler(*account, body);
    } catch (const std::exception &error) {
      return failure(500, QString::fromUtf8(error.what()));
    }
  });
}

// The sync routes expect the prefixed form: "Bearer abc" looks up "abc", while a plain "abc" finds
// no account here even if the token is valid. The "/api/" routes made by apiRoute() look up the
// whole header value instead.
std::optional<qint64> DevService::bearerAccount(const Request &request) const {
  const QByteArray authorization = request.header("Authorization");
  if (!authorization.startsWith("Bearer "))
    return std::nullopt;
  return m_store.accountOfToken(authorization.mid(int(qstrlen("Bearer "))));
}

// Makes the account's state on first use and keeps it as long as the service lives. The map holds
// pointers, so the returned address stays valid when states for other accounts are added.
test::FakeRestState *DevService::restState(qint64 account) {
  auto found = m_rest.find(account);
  if (found == m_rest.end()) {
    auto state = std::make_unique<test::FakeRestState>();
    found = m_rest.emplace(account, std::move(state)).first;
  }
  // The user may have been renamed since.
  found->second->user = m_store.user(account);
  return found->second.get();
}

DevService::Answer DevService::requestOtp(const Request &request) {
  // The result holds either the text of a refusal, passed on with 403, or the issued code's track
  // id, which the client sends back with the code to verifyOtp().
  const auto issued = m_codes.request(textOf(bodyOf(request), "email"));
  if (const QString *refused = std::get_if<QString>(&issued))
    return failure(403, *refused);
  return answer(Json{{"track_id", std::get<test::SignInCodes::Issued>(issued).trackId.toStdString()}});
}

DevService::Answer DevService::verifyOtp(const Request &request) {
  const Json body = bodyOf(request);
  const auto verified = m_codes.verify(textOf(body, "track_id"), textOf(body, "code"));
  if (const QString *refused = std::get_if<QString>(&verified))
    return failure(403, *refused);
  try {
    // The address is the one verify() returns, not a field of this request, so the caller cannot
    // name another account while confirming a code.
    const qint64 account = m_store.accountFor(std::get<test::SignInCodes::Verified>(verified).email);
    Woken woken;
    const QString token = m_store.signIn(account, woken);
    wake(woken);
    return answer(Json{{"token", token.toStdString()}, {"user", m_store.user(account)}});
  } catch (const std::exception &error) {
    return failure(500, QString::fromUtf8(error.what()));
  }
}

DevService::Answer DevService::signOut(const Request &request) {
  const QByteArray token = request.header("Authorization");
  // The body must repeat the token of the header. The store call stands last in the chain, so a
  // sign-in ends only after the two have matched, and its false result gives the same 403.
  if (token.isEmpty() || textOf(bodyOf(request), "token").toUtf8() != token || !m_store.signOut(token))
    return failure(403, kInvalidToken);
  // The ended token no longer leads to an account, so its sockets close now instead of at the next
  // timer tick.
  closeEndedSockets();
  return answer(Json::object());
}

DevService::Answer DevService::pull(const Request &request) {
  const std::optional<qint64> account = bearerAccount(request);
  if (!account)
    return failure(403, kInvalidToken);
  bool sinceOk = false, limitOk = false;
  // A missing or non-numeric value leaves its flag false. since=0 with limit=500 passes; since=-1
  // or limit=0 gets a 400.
  const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong(&sinceOk);
  const qint64 limit = request.query.queryItemValue(QStringLiteral("limit")).toLongLong(&limitOk);
  if (!sinceOk || !limitOk || since < 0 || limit <= 0)
    return failure(400, QStringLiteral("since and limit must be numbers"));
  try {
    // The store's bytes become the body as they are, without being parsed and dumped again.
    return ScriptedAnswer{.body = m_store.pull(*account, since, limit)};
  } catch (const std::exception &error) {
    return failure(500, QString::fromUtf8(error.what()));
  }
}

DevService::Answer DevService::push(const Request &request) {
  const std::optional<qint64> account = bearerAccount(request);
  if (!account)
    return failure(403, kInvalidToken);
  const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
  // find() is looked at only for an object; otherwise end() stands in and the next test refuses
  // the body before the iterator is dereferenced.
  const auto ops = body.is_object() ? body.find("ops") : body.end();
  if (!body.is_object() || ops == body.end() || !ops->is_array())
    return failure(400, QStringLiteral("the body must hold an ops list"));
  try {
    // Dropped ops do not fail the push. They are reported on the console only, and "accepted"
    // counts what was sent: 10 ops with 2 dropped still answer 10.
    const PushResult result = m_store.push(*account, *ops);
    if (result.dropped > 0)
      printLine(QStringLiteral("dropped %1 ops of %2 for projects it has no role in")
                    .arg(result.dropped)
                    .arg(m_store.email(*account)));
    // The connection id names the sender's own socket, which is left out because that client
    // already has these ops. Other sockets of the same account are still woken.
    wake(result.woken, QString::fromUtf8(request.header("X-Websocket-Connection-Id")));
    return answer(Json{{"accepted", ops->size()}, {"assigned", result.assigned}});
  } catch (const std::invalid_argument &error) {
    return failure(400, QString::fromUtf8(error.what()));
  } catch (const std::exception &error) {
    return failure(500, QString::fromUtf8(error.what()));
  }
}

DevService::Answer DevService::deleteAccount(qint64 account) {
  // The account's rows stay for the others who share its projects; only its sign-ins end.
  printLine(QStringLiteral("deleted %1: ended %2 sign-ins")
                .arg(m_store.email(account))
                .arg(m_store.revoke(account)));
  // Must follow the revoke() above, because sockets are judged by whether their token still finds
  // an account.
  closeEndedSockets();
  return answer(Json::object());
}

DevService::Answer DevService::updateSettings(qint64 account, const Json &body) {
  // No sender is named, so the socket of the device that made the change is woken too if its
  // account is in the set.
  wake(m_store.rename(account, textOf(body, "name")));
  return answer(Json{{"id", m_store.user(account)["id"]}});
}

DevService::Answer DevService::checkUser(const Json &body) const {
  const std::optional<qint64> found = m_store.accountByEmail(textOf(body, "possible_email"));
  if (!found)
    return failure(404, QStringLiteral("no such user"));
  return answer(m_store.user(*found));
}

DevService::Answer DevService::inviteMember(qint64 account, const Json &body) {
  const QString projectId = idOf(body, "project_id");
  const QString email = test::SignInCodes::normalEmail(textOf(body, "email"));
  const QString role = textOf(body, "role");
  // Role and address are checked before the store is touched, so a refused invitation changes
  // nothing and wakes nobody.
  if (!projectRoleTypeFromName(role))
    return failure(400, QStringLiteral("the role must be lead or employee, not \"%1\"").arg(role));
  if (!email.contains(QLatin1Char('@')))
    return failure(400, QStringLiteral("\"%1\" is not an e-mail").arg(email));
  Woken woken;
  if (!m_store.invite(account, projectId, email, role, woken))
    return failure(404, QStringLiteral("no project %1 of yours").arg(projectId));
  wake(woken);
  return answer(Json::object());
}

DevService::Answer DevService::createFileUploading(qint64 account, const Json &body) {
  // Without a "file_id" the id is made from 64 random bits in hex, so the value 255 would give
  // "file-ff". An id sent by the client goes through idOf(), so a number works as well.
  const QString id = body.contains("file_id")
                         ? idOf(body, "file_id")
                         : QStringLiteral("file-%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
  // The id names a file in the service's folder.
  if (!AttachmentStore::isSafeId(id))
    return failure(400, QStringLiteral("the file id \"%1\" cannot name a file").arg(id));
  // The reservation ties the id to this account before any route exists. An empty result means
  // another account holds it.
  const std::optional<StoredFile> place = m_store.reserveFile(account, id);
  if (!place)
    return failure(403, QStringLiteral("the file %1 is another account's").arg(id));
  // The routes have to be in place before the answer goes out, since the client may upload to the
  // address right away.
  installFileRoutes(id);
  const QString url = m_front.baseUrl() + QStringLiteral("/files/") + id + QStringLiteral("?signature=") +
                      place->uploadSignature;
  return answer(Json{{"id", id.toStdString()}, {"upload_url", url.toStdString()}});
}

DevService::Answer DevService::fileUploaded(qint64 account, const Json &body) {
  const QString id = idOf(body, "file_id");
  const std::optional<StoredFile> stored = m_store.file(id);
  // An unknown id, another account's file and a file not yet uploaded share one answer, so the
  // caller cannot tell them apart. The disk is looked at last, only for ids the store knows.
  if (!stored || stored->uploader != account || !QFile::exists(filePath(id)))
    return failure(404, QStringLiteral("no uploaded file %1").arg(id));
  m_store.markUploaded(id);
  const QString url = m_front.baseUrl() + QStringLiteral("/files/") + id + QStringLiteral("?signature=") +
                      stored->downloadSignature;
  return answer(Json{{"id", id.toStdString()},
                     {"download_url", url.toStdString()},
                     {"original_file_name", id.toStdString()}});
}

// Joins the id to the path unchanged, so it must be given only ids that passed the isSafeId()
// check in createFileUploading() or that the store already holds.
QString DevService::filePath(const QString &id) const {
  return QDir(m_folder).filePath(QStringLiteral("files/") + id);
}

void DevService::installFileRoutes(const QString &id) {
  const QString blob = QStringLiteral("/files/") + id;
  // Reads the record on each request, so a route installed earlier works with the current
  // signatures. The upload signature does not open the download, nor the reverse, and an empty one
  // is refused before it is compared. The handlers copy this lambda, as they run after
  // installFileRoutes() has returned.
  const auto signedBy = [this, id](const Request &request, bool upload) {
    const std::optional<StoredFile> stored = m_store.file(id);
    const QString signature = request.query.queryItemValue(QStringLiteral("signature"));
    return stored && !signature.isEmpty() &&
           signature == (upload ? stored->uploadSignature : stored->downloadSignature);
  };
  m_front.addRoute("PUT", blob, [this, id, signedBy](const Request &request) {
    if (!signedBy(request, true))
      return failure(403, QStringLiteral("the upload address of %1 is not signed").arg(id));
    const QString path = filePath(id);
    // A repeated upload replaces the former one; the rename below would fail if the target still
    // existed.
    QFile::remove(path);
    if (!request.bodyFile.isEmpty()) {
      // A large body is already a file in the service's folder: it only moves.
      if (!QFile::rename(request.bodyFile, path))
        return failure(500, QStringLiteral("cannot keep the upload of %1").arg(id));
      return answer(Json::object());
    }
    // QSaveFile writes to a temporary file and puts it at the path only on commit(), so a failed
    // or short write never shows as an uploaded file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(request.body) != request.body.size() || !file.commit())
      return failure(500, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return answer(Json::object());
  });
  m_front.addRoute("GET", blob, [this, id, signedBy](const Request &request) {
    if (!signedBy(request, false) || !QFile::exists(filePath(id)))
      return failure(404, QStringLiteral("no such file"));
    return ScriptedAnswer{.contentType = "application/octet-stream", .bodyFile = filePath(id)};
  });
  // The download route checks the signature alone, so this is where an account's right to read the
  // file is tested before it learns the signed address.
  apiRoute("GET", QStringLiteral("/api/file/") + id, [this, id, blob](qint64 account, const Json &) {
    const std::optional<StoredFile> stored = m_store.file(id);
    if (!stored || !m_store.mayRead(account, id))
      return failure(404, QStringLiteral("no such file"));
    const QString url = m_front.baseUrl() + blob + QStringLiteral("?signature=") + stored->downloadSignature;
    return answer(Json{{"url", url.toStdString()}});
  });
}

// Sends one message per matching open socket, so an account with three devices connected gets
// three, or two if one of them is the sender. The message only tells the app to pull; it carries
// no ops.
void DevService::wake(const Woken &accounts, const QString &senderConnectionId) {
  if (accounts.isEmpty())
    return;
  // Built once, because the text is the same for every account and call.
  static const QString dirty = QString::fromStdString(
      Json{{"title", "ostrel"},
           {"body", nullptr},
           {"data", {{"click_action", "OSTREL_NOTIFICATION_CLICK"}, {"type", "sync_dirty"}, {"link", ""}}}}
          .dump());
  const QList<test::RecordedSocket> &sockets = m_front.sockets();
  for (int index = 0; index < sockets.size(); ++index) {
    const test::RecordedSocket &socket = sockets[index];
    if (!socket.open || socket.connectionId == senderConnectionId)
      continue;
    const std::optional<qint64> account = socketAccount(socket);
    if (account && accounts.contains(*account))
      m_front.sendText(index, dirty);
  }
}

std::optional<qint64> DevService::socketAccount(const test::RecordedSocket &socket) const {
  // Decoded fully, so that a token with percent-encoded characters, such as "%2B" for "+",
  // compares equal to the stored one.
  const QString token = QUrlQuery(socket.url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
  return m_store.accountOfToken(token.toUtf8());
}

// Asks the store about each open socket's token anew, so it needs no list of what ended and also
// catches sign-ins ended by another process. Calling it when nothing ended does no harm.
void DevService::closeEndedSockets() {
  const QList<test::RecordedSocket> &sockets = m_front.sockets();
  for (int index = 0; index < sockets.size(); ++index) {
    if (sockets[index].open && !socketAccount(sockets[index]))
      m_front.closeSocket(index);
  }
}

} // namespace ostrel::dev
