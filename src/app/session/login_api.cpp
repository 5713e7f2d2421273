/*
 * Carries the JSON POSTs of the sign-in and turns each outcome into an answer object or a typed
 * exception. _post builds the request on the cached base URL, waits for the reply under a timer,
 * then checks timeout, connection, body and status in that order. The order decides what a caller
 * sees: a 500 with an HTML body is a LoginFormatError, not a LoginHttpError.
 */
#include "app/session/login_api.h"

#include "app/base_url.h"
#include "shared/ostrel.h"
#include "shared/ostrel_api.h"
#include "shared/utils/outside_json.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace ostrel {
namespace {

// Errors below the content range are those of the connection itself: no HTTP answer came.
bool isTransportFailure(QNetworkReply::NetworkError error) {
  return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Aborts a reply still running when the exchange is left; deletion goes through the event loop.
struct ReplyDeleter {
  void operator()(QNetworkReply *reply) const {
    if (reply->isRunning())
      reply->abort();
    reply->deleteLater();
  }
};

} // namespace

void printConsoleLine(const QString &line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
}

LoginApi::LoginApi(std::function<QString()> baseUrl, ConsoleLine console, std::chrono::milliseconds limit)
    : m_baseUrlSource(std::move(baseUrl)), m_console(std::move(console)), m_limit(limit),
      m_network(std::make_unique<QNetworkAccessManager>()) {}

LoginApi::~LoginApi() = default;

LoginApi &LoginApi::instance() {
  static LoginApi api(&ostrelBaseUrl);
  return api;
}

// The source is asked once per LoginApi, so a base URL that changes later is not picked up by this
// object.
const QString &LoginApi::baseUrl() {
  if (!m_baseUrl)
    m_baseUrl = m_baseUrlSource();
  return *m_baseUrl;
}

// The parameters are taken by value because the coroutine's frame must own them across the wait,
// when the caller's objects may be gone.
QCoro::Task<Json> LoginApi::_post(QString path, Json body, std::optional<QString> token) {
  const QUrl url(baseUrl() + path);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (token)
    request.setRawHeader("Authorization", token->toUtf8());
  const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
      m_network->post(request, QByteArray::fromStdString(body.dump())));

  // The limit covers the whole exchange; the abort is posted so that the wait never resumes
  // inside the timer's own signal.
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QNetworkReply *const raw = reply.get();
  // With the reply as context the connection ends when the reply does. The flag lives in the
  // coroutine's frame, which also owns the timer.
  QObject::connect(&timer, &QTimer::timeout, raw, [raw, &timedOut] {
    timedOut = true;
    QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
  });
  timer.start(m_limit);
  co_await raw;
  // Comes before the error check: the abort leaves an error on the reply that would otherwise pass
  // for a transport failure.
  if (timedOut)
    throw HttpTimeoutError(QStringLiteral("no answer from %1 within %2 ms").arg(path).arg(m_limit.count()));
  const QVariant statusValue = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (isTransportFailure(raw->error()) || !statusValue.isValid())
    throw HttpTransportError(path + QStringLiteral(": ") + raw->errorString());
  const int status = statusValue.toInt();
  // Written before the body is looked at, so answers that are refused below leave a line too.
  m_console(QStringLiteral("Received response with status ") + QString::number(status));

  std::optional<Json> parsed = parseOutsideJson(raw->readAll());
  if (!parsed)
    throw LoginFormatError(path + QStringLiteral(": the answer is not JSON"));
  if (!parsed->is_object())
    throw TypeFailure(path + QStringLiteral(": the answer is not a JSON object"));
  Json answer = std::move(*parsed);
  if (status == 200)
    co_return answer;
  // Only this status hands the service's own text on to the caller, which compares it to tell the
  // refusals apart.
  if (status == 403) {
    const auto error = answer.find("error");
    throw ForbiddenException(error != answer.end() && error->is_string()
                                 ? QString::fromStdString(error->get<std::string>())
                                 : QStringLiteral("unknown error"));
  }
  throw LoginHttpError(status);
}

} // namespace ostrel
