#pragma once

#include "shared/replica/ops.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace ostrel {

class TokenProvider;

// A failure of a sync exchange that the transport itself detects.
class SyncTransportException : public OstrelError {
public:
  using OstrelError::OstrelError;
  const QString &error() const noexcept { return message(); }
};

// HTTP 403: the sync engine stops.
class SyncForbiddenException : public SyncTransportException {
public:
  using SyncTransportException::SyncTransportException;
};

// HTTP 400: the sync engine skips the pushed batch.
class SyncBadRequestException : public SyncTransportException {
public:
  using SyncTransportException::SyncTransportException;
};

// One page of the service's operations after a watermark.
struct SyncPage {
  bool hasMore = false;
  std::vector<Op> ops;
  qint64 watermark = 0;
};

// The answer to a pull, not yet read into its page: reading it yields the page or throws as the
// pull would. It holds nothing but the answer's bytes, so it may run on any thread, once.
using PulledAnswer = std::function<SyncPage()>;

// The service's answer to a push.
struct SyncPushResult {
  qint64 accepted = 0;
  // Task id to the number the service gave the task in its project, in the answer's order.
  std::vector<std::pair<QString, qint64>> assigned;
};

// Carries the operation log between this device and the service.
class SyncTransport {
public:
  // Every pull asks for pages of this many operations.
  static constexpr int pageLimit = 500;

  virtual ~SyncTransport() = default;

  // Waits for the page of operations after `since`.
  virtual QCoro::Task<SyncPage> pull(qint64 since) = 0;
  // Waits for the answer to the pull after `since` and leaves reading it to the caller; by
  // default the page is read by pull, before this returns.
  virtual QCoro::Task<PulledAnswer> pullAnswer(qint64 since);
  // Waits for the service to take `ops`, in this order.
  virtual QCoro::Task<SyncPushResult> push(std::vector<Op> ops) = 0;
  // Ends the exchange in flight (it then fails) and one that is about to start.
  virtual void abort() = 0;
};

// The sync transport over the service's HTTP API.
class HttpSyncTransport final : public QObject, public SyncTransport {
  Q_OBJECT

public:
  // The live socket's current connection id, or none.
  using ConnectionIdGetter = std::function<std::optional<QString>()>;
  // The limit of one exchange.
  static constexpr std::chrono::milliseconds defaultTimeLimit{30'000};

  // `tokens` must outlive the transport. Without a connection-id getter no
  // request carries "X-Websocket-Connection-Id" (the background pull).
  HttpSyncTransport(QString baseUrl, TokenProvider &tokens, ConnectionIdGetter connectionId = {},
                    std::chrono::milliseconds timeLimit = defaultTimeLimit);
  ~HttpSyncTransport() override;

  // GET "/api/sync-pull?since=N&limit=500". A page that says there is more
  // but whose watermark does not grow past `since` fails: pulling on would
  // never end. Every failure that is not the service's 400 or 403 (no HTTP
  // answer, an answer that is not JSON or too large or too deeply nested, a
  // 200 that does not read as a page) is a plain SyncTransportException.
  QCoro::Task<SyncPage> pull(qint64 since) override;
  // The exchange of pull; the answer's bytes are read into the page (and checked as pull
  // checks them) when the answer is called.
  QCoro::Task<PulledAnswer> pullAnswer(qint64 since) override;
  // POST "/api/sync-push" with {"ops": [...]}; fails as pull does.
  QCoro::Task<SyncPushResult> push(std::vector<Op> ops) override;
  void abort() override;

  // The HTTP client of the next exchange; a time-out replaces it.
  const QNetworkAccessManager &client() const { return *m_client; }

private:
  // One exchange: a POST of `body` when given, else a GET. Yields the
  // body of an answer with status 200, unread, and fails for everything else.
  QCoro::Task<QByteArray> exchange(QString path, std::optional<Json> body);
  void replaceClient();

  QString m_baseUrl;
  TokenProvider &m_tokens;
  ConnectionIdGetter m_connectionId;
  std::chrono::milliseconds m_timeLimit;
  std::unique_ptr<QNetworkAccessManager> m_client;
  QPointer<QNetworkReply> m_inFlight;
  // Grows with every abort, so that an exchange still waiting for its token
  // knows it was aborted.
  quint64 m_aborts = 0;
};

} // namespace ostrel
