/*
 * Talks to the service over HTTP and moves files to and from the URLs it hands out. Each API
 * method builds a path and, for a change, a JSON body, then awaits request(), which gets a token,
 * sends, waits within a limit and turns the answer into JSON or into the exception for its status.
 * upload and downloadFile go around request(), so the token is not sent to the file URLs. The
 * methods are coroutines and take nearly all arguments by value, because their frames live on
 * after the calling expression has ended.
 */
#include "shared/ostrel.h"

#include "shared/file_upload.h"
#include "shared/model/ids.h"
#include "shared/model/json_reader.h"
#include "shared/utils/outside_json.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTime>
#include <QTimer>

namespace ostrel {
namespace {

const QString kServiceUnavailable = QStringLiteral("Сервер недоступен, попробуйте позже");
const QString kUnknownError = QStringLiteral("unknown error");

void consoleLine(const QString &text) {
  qInfo().noquote() << QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                           QStringLiteral("] ") + text;
}

// Encodes everything but the unreserved characters, so a value cannot add query parameters
// or path segments; ordinary keys and ids pass unchanged.
QString encoded(const QString &value) {
  // The encoded bytes are plain ASCII, so fromLatin1 loses nothing: "a&b" becomes "a%26b".
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A URL as it may be shown: its query can carry signatures and keys.
QString shownUrl(const QUrl &url) {
  return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

// Owns one reply: one still running when its owner goes is aborted. Deletion goes through the
// event loop, since the reply's own signals may still be on the stack.
class ReplyHandle {
public:
  explicit ReplyHandle(QNetworkReply *reply) : m_reply(reply) {}
  ~ReplyHandle() {
    if (!m_reply)
      return;
    // The abort comes first because it emits finished() and needs a living reply; a reply that has
    // already finished is only deleted.
    if (m_reply->isRunning())
      m_reply->abort();
    m_reply->deleteLater();
  }
  // Two handles on one reply would both abort and delete it, so a handle cannot be copied, and for
  // that reason not moved either.
  ReplyHandle(const ReplyHandle &) = delete;
  ReplyHandle &operator=(const ReplyHandle &) = delete;

  QNetworkReply *get() const { return m_reply; }
  QNetworkReply *operator->() const { return m_reply; }

private:
  // Turns null if the reply dies first, as when the network manager that is its parent is
  // destroyed; the destructor then does nothing.
  QPointer<QNetworkReply> m_reply;
};

// Waits for the whole exchange; past the limit the reply is aborted and the wait fails. The
// abort is posted, so the waiting code never resumes inside the timer's own signal.
QCoro::Task<> finishWithin(QNetworkReply *reply, std::chrono::milliseconds limit, QString shown) {
  // Declared before the timer and so destroyed after it: the timeout handler can never write to a
  // dead flag.
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  // With the reply as context, the connection ends when the reply is destroyed, so the handler
  // never holds a dangling pointer.
  QObject::connect(&timer, &QTimer::timeout, reply, [reply, &timedOut] {
    timedOut = true;
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
  });
  timer.start(limit);
  // Resumes when the reply finishes, whether by itself, by the abort above or by one from
  // downloadFile. Only the flag tells a timeout from the others.
  co_await reply;
  // An answer that completes between the timeout and the posted abort still counts as late.
  if (timedOut)
    throw HttpTimeoutError(QStringLiteral("no answer from %1 within %2 ms").arg(shown).arg(limit.count()));
}

// Errors below the content range are those of the connection itself: no HTTP answer came.
bool isTransportFailure(QNetworkReply::NetworkError error) {
  // NoError is 0 and would pass the comparison, hence the separate test. Proxy errors, 101 to 199,
  // count as failures of the connection; the error Qt sets for a 404 lies above the limit and does
  // not.
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// The HTTP status of a finished reply; a failure of the connection raises.
int httpStatus(const QNetworkReply &reply, const QString &shown) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Both tests are needed. A connection can break after the status line has come, leaving a valid
  // status with half a body, and a missing status would turn into 0.
  if (isTransportFailure(reply.error()) || !status.isValid())
    throw HttpTransportError(shown + QStringLiteral(": ") + reply.errorString());
  return status.toInt();
}

// The service hands out file URLs; anything but http and https would make the network manager
// read or write local files.
void requireHttpUrl(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  // A relative or empty URL has an empty scheme and is refused as well.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    throw InternalServerError(QStringLiteral("Недопустимый адрес файла: схема \"%1\"").arg(url.scheme()));
}

// Every case throws, so answerOf gets past its call only with status 200. Codes without a case of
// their own, such as 401 or 503, become InternalServerError, and so does a 201.
[[noreturn]] void throwForStatus(int status, const QString &message) {
  switch (status) {
  case 400:
    throw BadRequestException(message);
  case 403:
    throw ForbiddenException(message);
  case 404:
    throw NotFoundException(message);
  default:
    throw InternalServerError(message);
  }
}

// The result of one exchange: the answer object for status 200, else the failure of its status.
Json answerOf(int status, const QByteArray &body, const QString &path) {
  // Parsed before the status is looked at: an answer that is not JSON, such as a proxy's HTML
  // page, gives the "unavailable" message whatever its status, so even a 404 of that kind is no
  // NotFoundException.
  std::optional<Json> parsed = parseOutsideJson(body);
  if (!parsed)
    throw InternalServerError(kServiceUnavailable);
  Json answer = std::move(*parsed);
  // Kept in a local because the reader is given a bare pointer into these bytes.
  const QByteArray record = (path + QStringLiteral(" answer")).toUtf8();
  const JsonReader reader(answer, record.constData());
  // "error" wins over "errorMessage", and with neither the text is "unknown error". value_or
  // evaluates its argument in any case, so both keys are read each time. For example, 403 with
  // {"error": "no access"} throws ForbiddenException with "no access".
  if (status != 200)
    throwForStatus(status, reader.optionalText("error").value_or(
                               reader.optionalText("errorMessage").value_or(kUnknownError)));
  return answer;
}

// Turns "/api/project?id=7" into "/api/project", which keeps ids and other query values out of the
// failure texts.
QString pathOf(const QString &pathAndQuery) {
  return pathAndQuery.section(QLatin1Char('?'), 0, 0);
}

} // namespace

Ostrel::Ostrel(QString baseUrl, std::shared_ptr<TokenProvider> tokenProvider, ConnectionIdGetter connectionId,
               OstrelLimits limits)
    : m_baseUrl(std::move(baseUrl)), m_tokenProvider(std::move(tokenProvider)),
      m_connectionId(std::move(connectionId)), m_limits(limits),
      m_network(std::make_unique<QNetworkAccessManager>()) {
  // Paths begin with a slash, so the base must not end with one; a base ending in "//" loses both.
  while (m_baseUrl.endsWith(QLatin1Char('/')))
    m_baseUrl.chop(1);
}

// Defined here, where QNetworkAccessManager is a complete type, as deleting it through the
// unique_ptr requires.
Ostrel::~Ostrel() = default;

// The body decides the method: none sends a GET, and any body, even an empty object, sends a POST.
QCoro::Task<Json> Ostrel::request(QString pathAndQuery, std::optional<Json> body) {
  // Nothing is sent if this throws. Members are used again after the wait, so the client has to
  // outlive its running requests.
  const std::optional<QString> token = co_await m_tokenProvider->getToken();
  const QUrl url(m_baseUrl + pathAndQuery);
  const QString shown = shownUrl(url);
  QNetworkRequest request(url);
  if (token) {
    request.setRawHeader("Authorization", token->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }
  consoleLine(QStringLiteral("Requesting ") + shown);

  // A handle can be neither copied nor moved, so the pointer lets two branches fill one variable.
  // If the coroutine is destroyed while waiting, the handle goes with its frame and aborts the
  // request.
  std::unique_ptr<ReplyHandle> reply;
  if (body) {
    // The getter may be unset, which counts as having no connection. It is asked after the wait
    // for the token, so the id is the one current at sending.
    if (const std::optional<QString> connectionId = m_connectionId ? m_connectionId() : std::nullopt)
      request.setRawHeader("X-Websocket-Connection-Id", connectionId->toUtf8());
    reply = std::make_unique<ReplyHandle>(m_network->post(request, QByteArray::fromStdString(body->dump())));
  } else {
    reply = std::make_unique<ReplyHandle>(m_network->get(request));
  }
  // Has to come before httpStatus, which would report the abort of a timeout as a plain connection
  // failure. The body is read only after this, when it is complete.
  co_await finishWithin(reply->get(), m_limits.request, shown);
  const int status = httpStatus(*reply->get(), shown);
  consoleLine(QStringLiteral("Received response with status ") + QString::number(status));
  co_return answerOf(status, (*reply)->readAll(), pathOf(pathAndQuery));
}

QCoro::Task<OstrelUser> Ostrel::whoami() {
  // Named before the co_await, as paths and bodies are in the methods below; the comment in
  // checkUser tells why.
  const QString path = QStringLiteral("/api/whoami");
  const Json answer = co_await request(path);
  co_return OstrelUser::fromJson(answer);
}

QCoro::Task<QList<ProjectView>> Ostrel::getProjects() {
  const QString path = QStringLiteral("/api/projects");
  const Json answer = co_await request(path);
  co_return JsonReader(answer, "/api/projects answer").records<ProjectView>("projects");
}

QCoro::Task<Project> Ostrel::getProject(QString projectId) {
  const QString path = QStringLiteral("/api/project?id=") + encoded(projectId);
  const Json answer = co_await request(path);
  co_return Project::fromJson(answer);
}

QCoro::Task<BoardState> Ostrel::getBoardByKey(QString key, std::optional<QString>,
                                              std::optional<bool> archive) {
  // None is sent as the word null, so the parameter is always present: key "AB" without a choice
  // gives "?key=AB&archive=null".
  const QString archiveText =
      archive ? (*archive ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
  const QString path =
      QStringLiteral("/api/board-by-key?key=") + encoded(key) + QStringLiteral("&archive=") + archiveText;
  const Json answer = co_await request(path);
  co_return BoardState::fromJson(answer);
}

QCoro::Task<BoardState> Ostrel::getPersonalBoard() {
  const QString path = QStringLiteral("/api/personal-board");
  const Json answer = co_await request(path);
  co_return BoardState::fromJson(answer);
}

QCoro::Task<QList<OstrelUser>> Ostrel::getPossibleParticipants() {
  const QString path = QStringLiteral("/api/get-possible-participants");
  const Json answer = co_await request(path);
  co_return JsonReader(answer, "/api/get-possible-participants answer").records<OstrelUser>("users");
}

QCoro::Task<QList<CommentView>> Ostrel::getTaskComments(QString taskId) {
  const QString path = QStringLiteral("/api/get-task-comments?task_id=") + encoded(taskId);
  const Json answer = co_await request(path);
  co_return JsonReader(answer, "/api/get-task-comments answer").records<CommentView>("comments");
}

QCoro::Task<MyAgents> Ostrel::getMyAgents() {
  const QString path = QStringLiteral("/api/my-agents");
  const Json answer = co_await request(path);
  const JsonReader reader(answer, "/api/my-agents answer");
  co_return MyAgents{.agents = reader.records<AgentView>("agents"),
                     .initialProjectContextTokens =
                         reader.optionalInteger<int>("initial_project_context_tokens")};
}

QCoro::Task<QString> Ostrel::createProject(ProjectData project) {
  const QString path = QStringLiteral("/api/create-project");
  Json body = project.toJson();
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/create-project answer").id("id");
}

QCoro::Task<> Ostrel::editProject(QString projectId, ProjectData project) {
  Json body = project.toJson();
  // ProjectData carries no id, so it is added to the same body that createProject sends without
  // one.
  body["id"] = wireId(projectId);
  const QString path = QStringLiteral("/api/edit-project");
  // The answer is dropped, but request() has still parsed it and thrown for any status other than
  // 200.
  co_await request(path, std::move(body));
}

QCoro::Task<QString> Ostrel::newTask(QString projectId, QString idempotencyKey, TaskData task) {
  // The task arrives as a TaskData by value, so a card or full task passed in is cut down to that
  // base, and toJson writes just the five editable keys.
  Json body = task.toJson();
  body["project_id"] = wireId(projectId);
  // The caller supplies the key, so it can repeat a failed call with the same one; a key made here
  // would differ each time.
  body["idempotency_key"] = toJsonText(idempotencyKey);
  const QString path = QStringLiteral("/api/new-task");
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/new-task answer").id("id");
}

QCoro::Task<QString> Ostrel::editTask(QString taskId, TaskData task) {
  // All five editable keys are sent, changed or not, and an unset performer or deadline goes out
  // as null. The caller therefore has to pass the complete editable part, not only what it
  // changed.
  Json body = task.toJson();
  body["id"] = wireId(taskId);
  const QString path = QStringLiteral("/api/edit-task");
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/edit-task answer").id("id");
}

QCoro::Task<QString> Ostrel::updateStatus(QString taskId, QString newStatus,
                                          std::optional<QString> newPerformerId) {
  const TaskStatusUpdateRequest update{
      .task_id = taskId, .new_status = newStatus, .new_performer_id = newPerformerId};
  const QString path = QStringLiteral("/api/update-status");
  Json body = update.toJson();
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/update-status answer").id("id");
}

QCoro::Task<QString> Ostrel::comment(QString taskId, QString message) {
  const TaskComment posted{.task_id = taskId, .message = message};
  const QString path = QStringLiteral("/api/comment-task");
  Json body = posted.toJson();
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/comment-task answer").id("id");
}

QCoro::Task<> Ostrel::editComment(QString commentId, QString message) {
  const TaskCommentUpdate update{.id = commentId, .message = message};
  const QString path = QStringLiteral("/api/edit-task-comment");
  Json body = update.toJson();
  co_await request(path, std::move(body));
}

QCoro::Task<> Ostrel::deleteComment(QString commentId) {
  Json body{{"id", toJsonText(commentId)}};
  const QString path = QStringLiteral("/api/delete-task-comment");
  co_await request(path, std::move(body));
}

QCoro::Task<> Ostrel::setTaskLike(TaskLike like) {
  const QString path = QStringLiteral("/api/set-task-like");
  Json body = like.toJson();
  co_await request(path, std::move(body));
}

QCoro::Task<> Ostrel::moveSolvedToClosed(QString projectId) {
  Json body{{"project_id", toJsonText(projectId)}};
  const QString path = QStringLiteral("/api/move-solved-to-closed");
  co_await request(path, std::move(body));
}

QCoro::Task<CreatedAgent> Ostrel::createAgent(QString name) {
  Json body{{"name", toJsonText(name)}};
  const QString path = QStringLiteral("/api/create-agent");
  const Json answer = co_await request(path, std::move(body));
  const JsonReader reader(answer, "/api/create-agent answer");
  co_return CreatedAgent{.agent = reader.record<OstrelUser>("agent"), .token = reader.text("token")};
}

QCoro::Task<> Ostrel::renameAgent(QString agentId, QString name) {
  Json body{{"id", toJsonText(agentId)}, {"name", toJsonText(name)}};
  const QString path = QStringLiteral("/api/rename-agent");
  co_await request(path, std::move(body));
}

QCoro::Task<> Ostrel::deleteAgent(QString agentId) {
  Json body{{"id", toJsonText(agentId)}};
  const QString path = QStringLiteral("/api/delete-agent");
  co_await request(path, std::move(body));
}

QCoro::Task<Json> Ostrel::getConfig() {
  const QString path = QStringLiteral("/api/config");
  const Json answer = co_await request(path);
  // A missing or null "config" gives an empty object, so callers need no separate case for it.
  const auto config = answer.find("config");
  if (config == answer.end() || config->is_null())
    co_return Json::object();
  co_return JsonReader(answer, "/api/config answer").object("config");
}

// The first of three steps: this call yields the file's id and address, upload sends the bytes
// there, and fileUploaded reports the id and returns the attachment. Without a fileId the key is
// left out, not sent as null.
QCoro::Task<UploadFilePlace> Ostrel::getUploadFileUrl(QString fileName, std::optional<QString> fileId) {
  Json body{{"file_name", toJsonText(fileName)}};
  if (fileId)
    body["file_id"] = toJsonText(*fileId);
  const QString path = QStringLiteral("/api/create-file-uploading");
  const Json answer = co_await request(path, std::move(body));
  co_return UploadFilePlace::fromJson(answer);
}

QCoro::Task<> Ostrel::upload(UploadFilePlace place, QString file, std::optional<QString> mime) {
  // Checked first, so that a URL with another scheme never reaches putFile.
  requireHttpUrl(place.upload_url);
  const QString shown = shownUrl(place.upload_url);
  consoleLine(QStringLiteral("Uploading file to ") + shown);
  std::optional<QByteArray> contentType;
  if (mime)
    contentType = mime->toUtf8();
  // The task is created in a statement of its own and only then awaited, so its arguments are not
  // temporaries inside the co_await.
  QCoro::Task<int> sending =
      putFile(place.upload_url, file, std::move(contentType), m_limits.uploadInactivity);
  const int status = co_await std::move(sending);
  // Any 2xx counts as success, so 201 and 204 pass; answerOf, in contrast, accepts 200 alone.
  if (status < 200 || status > 299)
    throw InternalServerError(QStringLiteral("Хранилище не приняло файл (%1)").arg(status));
  consoleLine(QStringLiteral("Uploaded file to ") + shown);
}

QCoro::Task<AttachmentView> Ostrel::fileUploaded(QString fileId) {
  Json body{{"file_id", toJsonText(fileId)}};
  const QString path = QStringLiteral("/api/file-uploaded");
  const Json answer = co_await request(path, std::move(body));
  co_return AttachmentView::fromJson(answer);
}

QCoro::Task<QString> Ostrel::claimSyncAgentToken(QString memberId, QString name) {
  Json body{{"member_id", toJsonText(memberId)}, {"name", toJsonText(name)}};
  const QString path = QStringLiteral("/api/sync-agent-token");
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/sync-agent-token answer").text("token");
}

QCoro::Task<> Ostrel::deleteAccount() {
  const QString path = QStringLiteral("/api/delete-account");
  // The empty object is needed: without a body request() would send a GET.
  Json body = Json::object();
  co_await request(path, std::move(body));
}

QCoro::Task<QString> Ostrel::updateSettings(UserSettings settings) {
  const QString path = QStringLiteral("/api/update-settings");
  Json body = settings.toJson();
  const Json answer = co_await request(path, std::move(body));
  co_return JsonReader(answer, "/api/update-settings answer").id("id");
}

QCoro::Task<> Ostrel::inviteMember(QString projectId, QString email, ProjectRoleType role) {
  // The role's key is "role" here, whereas UserRole and ParticipantEdit write it as "role_type".
  Json body{{"project_id", toJsonText(projectId)},
            {"email", toJsonText(email)},
            {"role", toJsonText(projectRoleTypeName(role))}};
  const QString path = QStringLiteral("/api/invite-member");
  co_await request(path, std::move(body));
}

QCoro::Task<std::optional<OstrelUser>> Ostrel::checkUser(QString email) {
  // Built before the await: GCC 12 destroys a temporary made inside a co_await twice.
  const PossibleEmailRequest check{.possible_email = email};
  const QString path = QStringLiteral("/api/check-user");
  Json body = check.toJson();
  // Declared outside the try, so that the handler covers the request alone and not the reading of
  // the user.
  Json answer;
  try {
    answer = co_await request(path, std::move(body));
  } catch (const NotFoundException &) {
    // An unknown e-mail is an expected answer, so NotFoundException becomes none; other failures
    // go on to the caller.
    co_return std::nullopt;
  }
  co_return OstrelUser::fromJson(answer);
}

QCoro::Task<QUrl> Ostrel::attachmentDownloadUrl(QString fileId) {
  // "", "." and ".." would name another path once the URL is normalised.
  if (fileId.isEmpty() || fileId == QLatin1String(".") || fileId == QLatin1String(".."))
    throw NotFoundException(QStringLiteral("Нет файла с id \"%1\"").arg(fileId));
  // The id is a path segment, so a slash in it must be escaped: "a/b" becomes "a%2Fb". Dots are
  // not escaped, which is why the check above is needed besides this.
  const QString path = QStringLiteral("/api/file/") + encoded(fileId);
  const Json answer = co_await request(path);
  co_return JsonReader(answer, "/api/file answer").url("url");
}

// The device is held by reference across the waits, so the caller must keep it alive and open
// until the task ends. After a failure it may hold the first part of the file.
QCoro::Task<> Ostrel::downloadFile(QString fileId, QIODevice &into) {
  const QUrl url = co_await attachmentDownloadUrl(fileId);
  requireHttpUrl(url);
  const QString shown = shownUrl(url);
  const ReplyHandle reply(m_network->get(QNetworkRequest(url)));
  // Qt reads no further from the connection while this much waits unread.
  reply->setReadBufferSize(kDownloadBuffer);
  std::optional<QString> writeFailure;
  // Passes on what has come; only a 200's body is the file. A failed write ends the exchange.
  const auto drain = [&] {
    // Read even when the piece is then dropped: unread bytes would fill the limited buffer and
    // stall the reply until the timeout.
    const QByteArray piece = reply->readAll();
    if (writeFailure || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
      return;
    // A short write counts as a failure just like -1. Once the text is set, later pieces are
    // discarded until the posted abort takes effect.
    if (into.write(piece) != piece.size()) {
      writeFailure = into.errorString();
      QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
    }
  };
  {
    // Ends the connection with the wait: the reply, deleted later, never reaches this frame after it.
    QObject receiver;
    // The handler runs while this coroutine is suspended; the locals it refers to live in the
    // frame and stay valid for that time.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &receiver, drain);
    co_await finishWithin(reply.get(), m_limits.download, shown);
  }
  const auto requireWritten = [&] {
    if (writeFailure)
      throw OstrelError(QStringLiteral("Could not write the file from %1: %2").arg(shown, *writeFailure));
  };
  // Comes before httpStatus, which would see drain's abort as a connection failure and hide the
  // write error behind it.
  requireWritten();
  const int status = httpStatus(*reply.get(), shown);
  // drain passes on nothing but the body of a 200, so with another status the device has received
  // no bytes.
  if (status != 200)
    throw InternalServerError(QStringLiteral("Файл недоступен (%1)").arg(status));
  // Bytes that came after the last readyRead are still in the reply. This takes them, and the
  // check is repeated because this write can fail too.
  drain();
  requireWritten();
}

} // namespace ostrel
