#include "shared/sync/sync_transport.h"

#include "shared/model/json_reader.h"
#include "shared/ostrel_api.h"
#include "shared/utils/outside_json.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <utility>
#include <vector>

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

// Moves the payloads, most of a page's bytes, out of its "ops" list instead of copying them,
// one per element in order; an empty object stays in the place of each, so that the reader's
// checks of the list still read the same.
std::vector<Json> takePayloads(Json &page) {
  std::vector<Json> payloads;
  const auto list = page.find("ops");
  if (list == page.end() || !list->is_array())
    return payloads;
  payloads.reserve(list->size());
  for (Json &element : *list) {
    const auto payload = element.is_object() ? element.find("payload") : element.end();
    const bool movable = element.is_object() && payload != element.end() && payload->is_object();
    payloads.push_back(movable ? std::exchange(*payload, Json::object()) : Json());
  }
  return payloads;
}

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

// A 200 answer that does not read is the transport's failure, like one that is not JSON: the
// engine then goes on with its sweep and tries again later.
template <typename Read> auto readAnswer(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const TypeFailure &failure) {
    throw SyncTransportException(failure.message());
  }
}

SyncPage readPage(Json &answer) {
  const JsonReader reader(answer, "SyncPull");
  SyncPage page;
  page.hasMore = reader.boolean("has_more");
  page.watermark = reader.integer("watermark");
  std::vector<Json> payloads = takePayloads(answer);
  QList<WireOp> ops = reader.records<WireOp>("ops");
  // Every element read has an object payload, so each one was taken above.
  page.ops.reserve(size_t(ops.size()));
  for (qsizetype i = 0; i < ops.size(); ++i) {
    page.ops.push_back(std::move(ops[i].op));
    page.ops.back().payload = std::move(payloads[size_t(i)]);
    page.ops.back().requireScalarRowFields();
  }
  return page;
}

Json parseAnswer(const QByteArray &data) {
  std::optional<Json> parsed = parseOutsideJson(data);
  if (!parsed)
    throw SyncTransportException(kNotJson);
  return std::move(*parsed);
}

// The page of a pull's answer, or the failure pull gives for it; on any thread.
SyncPage readPullAnswer(const QByteArray &data, qint64 since) {
  Json answer = parseAnswer(data);
  SyncPage page = readAnswer([&] { return readPage(answer); });
  if (page.hasMore && page.watermark <= since)
    throw SyncTransportException(
        QStringLiteral("Сервер сообщил о новых операциях, но позиция не сдвинулась: %1 после %2")
            .arg(page.watermark)
            .arg(since));
  return page;
}

SyncPushResult readPushResult(const Json &answer) {
  SyncPushResult result;
  const JsonReader reader(answer, QStringLiteral("SyncPush"));
  result.accepted = reader.integer("accepted");
  const auto assigned = answer.find("assigned");
  if (assigned != answer.end() && assigned->is_object()) {
    for (auto &[taskId, number] : reader.integerMap("assigned"))
      result.assigned.emplace_back(std::move(taskId), number);
  }
  return result;
}

} // namespace

HttpSyncTransport::HttpSyncTransport(QString baseUrl, TokenProvider &tokens, ConnectionIdGetter connectionId,
                                     std::chrono::milliseconds timeLimit)
    : m_baseUrl(std::move(baseUrl)), m_tokens(tokens), m_connectionId(std::move(connectionId)),
      m_timeLimit(timeLimit), m_client(std::make_unique<QNetworkAccessManager>()) {}

HttpSyncTransport::~HttpSyncTransport() = default;

QCoro::Task<PulledAnswer> SyncTransport::pullAnswer(qint64 since) {
  SyncPage page = co_await pull(since);
  co_return PulledAnswer([page = std::move(page)]() mutable { return std::move(page); });
}

QCoro::Task<SyncPage> HttpSyncTransport::pull(qint64 since) {
  const PulledAnswer answer = co_await pullAnswer(since);
  co_return answer();
}

QCoro::Task<PulledAnswer> HttpSyncTransport::pullAnswer(qint64 since) {
  const QString path = QStringLiteral("/api/sync-pull?since=%1&limit=%2").arg(since).arg(pageLimit);
  const std::optional<Json> noBody;
  const QByteArray data = co_await exchange(path, noBody);
  co_return PulledAnswer([data, since] { return readPullAnswer(data, since); });
}

QCoro::Task<SyncPushResult> HttpSyncTransport::push(std::vector<Op> ops) {
  Json list = Json::array();
  for (const Op &op : ops)
    list.push_back(op.toLogJson());
  Json body = Json::object();
  body["ops"] = std::move(list);
  const QString path = QStringLiteral("/api/sync-push");
  const QByteArray data = co_await exchange(path, std::move(body));
  const Json answer = parseAnswer(data);
  co_return readAnswer([&] { return readPushResult(answer); });
}

void HttpSyncTransport::abort() {
  ++m_aborts;
  if (m_inFlight)
    m_inFlight->abort();
}

void HttpSyncTransport::replaceClient() {
  m_client = std::make_unique<QNetworkAccessManager>();
}

QCoro::Task<QByteArray> HttpSyncTransport::exchange(QString path, std::optional<Json> body) {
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
  // No HTTP answer (connection refused, reset or closed): a failed exchange like any other.
  if (!status.isValid())
    throw SyncTransportException(guard.reply->errorString());
  const QByteArray data = guard.reply->readAll();
  // A 200 answer is read by its caller, off the main thread for a pulled page.
  if (status.toInt() == 200)
    co_return data;
  const Json answer = parseAnswer(data);
  failForStatus(status.toInt(), failureText(answer, status.toInt()));
}

} // namespace ostrel
