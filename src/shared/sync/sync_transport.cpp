#include "shared/sync/sync_transport.h"

#include "shared/model/json_reader.h"
#include "shared/ostrel_api.h"
#include "shared/utils/json_fields.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace ostrel {
namespace {

const QString kTimedOut = QStringLiteral("Сервер не ответил за 30с — сеть недоступна?");
const QString kNotJson = QStringLiteral("Сервер недоступен, попробуйте позже");
const QString kCancelled = QStringLiteral("Обмен с сервером прерван");

// Deletes the reply later, unless its client took it away first.
struct ReplyGuard {
  QPointer<QNetworkReply> reply;
  ~ReplyGuard() {
    if (reply)
      reply->deleteLater();
  }
};

// The operations of a page, read with their context in a failure's text.
struct WireOp {
  Op op;
  static WireOp fromJson(const Json &object) { return {Op::fromLogJson(object)}; }
};

QString failureText(const Json &answer, int status) {
  if (!answer.is_object())
    return QStringLiteral("HTTP %1").arg(status);
  const auto error = answer.find("error");
  if (error == answer.end() || error->is_null())
    return QStringLiteral("unknown error");
  return error->is_string() ? fromJsonText(*error) : QString::fromStdString(error->dump());
}

[[noreturn]] void failForStatus(int status, const QString &text) {
  if (status == 400)
    throw SyncBadRequestException(text);
  if (status == 403)
    throw SyncForbiddenException(text);
  throw SyncTransportException(text);
}

} // namespace

HttpSyncTransport::HttpSyncTransport(QString baseUrl, TokenProvider &tokens, ConnectionIdGetter connectionId,
                                     std::chrono::milliseconds timeLimit)
    : m_baseUrl(std::move(baseUrl)), m_tokens(tokens), m_connectionId(std::move(connectionId)),
      m_timeLimit(timeLimit), m_client(std::make_unique<QNetworkAccessManager>()) {}

HttpSyncTransport::~HttpSyncTransport() = default;

QCoro::Task<SyncPage> HttpSyncTransport::pull(qint64 since) {
  const Json answer =
      co_await exchange(QStringLiteral("/api/sync-pull?since=%1&limit=%2").arg(since).arg(pageLimit), {});
  const JsonReader reader(answer, "SyncPull");
  SyncPage page;
  page.hasMore = reader.boolean("has_more");
  page.watermark = JsonFields(answer, QStringLiteral("SyncPull")).requiredInteger("watermark");
  const QList<WireOp> ops = reader.records<WireOp>("ops");
  page.ops.reserve(size_t(ops.size()));
  for (const WireOp &wire : ops)
    page.ops.push_back(wire.op);
  if (page.hasMore && page.watermark <= since)
    throw SyncTransportException(
        QStringLiteral("Сервер сообщил о новых операциях, но позиция не сдвинулась: %1 после %2")
            .arg(page.watermark)
            .arg(since));
  co_return page;
}

QCoro::Task<SyncPushResult> HttpSyncTransport::push(std::vector<Op> ops) {
  Json list = Json::array();
  for (const Op &op : ops)
    list.push_back(op.toLogJson());
  Json body = Json::object();
  body["ops"] = std::move(list);
  const Json answer = co_await exchange(QStringLiteral("/api/sync-push"), std::move(body));
  SyncPushResult result;
  result.accepted = JsonFields(answer, QStringLiteral("SyncPush")).requiredInteger("accepted");
  const auto assigned = answer.find("assigned");
  if (assigned != answer.end() && assigned->is_object()) {
    for (const std::pair<QString, int> &entry : JsonReader(answer, "SyncPush").integerMap("assigned"))
      result.assigned.emplace_back(entry.first, entry.second);
  }
  co_return result;
}

void HttpSyncTransport::abort() {
  ++m_aborts;
  if (m_inFlight)
    m_inFlight->abort();
}

void HttpSyncTransport::replaceClient() {
  m_client = std::make_unique<QNetworkAccessManager>();
}

QCoro::Task<Json> HttpSyncTransport::exchange(QString path, std::optional<Json> body) {
  const QPointer<HttpSyncTransport> self(this);
  const quint64 aborts = m_aborts;
  const std::optional<QString> token = co_await m_tokens.getToken();
  if (!self || m_aborts != aborts)
    throw SyncTransportException(kCancelled);

  QNetworkRequest request(QUrl(m_baseUrl + path));
  if (token)
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  ReplyGuard guard;
  if (body) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (m_connectionId) {
      if (const std::optional<QString> id = m_connectionId())
        request.setRawHeader("X-Websocket-Connection-Id", id->toUtf8());
    }
    guard.reply = m_client->post(request, QByteArray::fromStdString(body->dump()));
  } else {
    guard.reply = m_client->get(request);
  }
  m_inFlight = guard.reply;

  const bool finished = co_await qCoro(guard.reply.data()).waitForFinished(m_timeLimit);
  if (!self || !guard.reply)
    throw SyncTransportException(kCancelled);
  m_inFlight.clear();
  if (!finished) {
    guard.reply->abort();
    // The old client's connections may hang as well: the next exchange starts afresh.
    delete guard.reply.data();
    replaceClient();
    throw SyncTransportException(kTimedOut);
  }

  const QVariant status = guard.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid())
    throw OstrelError(guard.reply->errorString());
  const QByteArray data = guard.reply->readAll();
  Json answer = Json::parse(data.constBegin(), data.constEnd(), nullptr, false);
  if (answer.is_discarded())
    throw SyncTransportException(kNotJson);
  if (status.toInt() != 200)
    failForStatus(status.toInt(), failureText(answer, status.toInt()));
  co_return answer;
}

} // namespace ostrel
