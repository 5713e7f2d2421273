#pragma once

#include "platform/clock.h"
#include "shared/notification.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace ostrel {

inline constexpr std::chrono::milliseconds kLivePingInterval = std::chrono::seconds(480);
// A connection older than this is reopened on resume.
inline constexpr std::chrono::milliseconds kLiveStaleAfter = std::chrono::seconds(3000);
// The waits before the first reconnections after a loss.
inline const QList<std::chrono::milliseconds> kLiveReconnectSteps = {
    std::chrono::seconds(0), std::chrono::seconds(1), std::chrono::seconds(2),
    std::chrono::seconds(4), std::chrono::seconds(8), std::chrono::seconds(16)};
// Every later reconnection waits a random time from kLiveRandomReconnectMin on, within this span.
inline constexpr std::chrono::milliseconds kLiveRandomReconnectMin = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds kLiveRandomReconnectSpan = std::chrono::seconds(30);

// The durations the socket works with; tests shorten them.
struct LiveSocketTimings {
  std::chrono::milliseconds pingInterval = kLivePingInterval;
  std::chrono::milliseconds staleAfter = kLiveStaleAfter;
  QList<std::chrono::milliseconds> reconnectSteps = kLiveReconnectSteps;
  std::chrono::milliseconds randomReconnectMin = kLiveRandomReconnectMin;
  std::chrono::milliseconds randomReconnectSpan = kLiveRandomReconnectSpan;
};

struct LiveSocketOptions {
  LiveSocketTimings timings;
  const Clock *clock = &Clock::system();
  // Uniform in [0, 1); the process's general-purpose generator when empty.
  std::function<double()> random;
  // Told of every reconnection when it is scheduled: its number n (from 0) and its wait.
  std::function<void(int n, std::chrono::milliseconds wait)> onReconnectScheduled;
};

// What the app tells the service about itself when it opens the socket.
struct LiveSocketAppInfo {
  std::optional<QString> platform;
  std::optional<QString> version;
};
using LiveSocketAppInfoSource = std::function<QCoro::Task<std::optional<LiveSocketAppInfo>>()>;

// The app's one WebSocket connection to the service, used as a wake-up: the service greets every
// connection with its id and then sends live events. While wanted, the socket reconnects by
// itself after every loss. Listeners connect to the signals with Qt::QueuedConnection.
class LiveSocket : public QObject {
  Q_OBJECT

public:
  explicit LiveSocket(LiveSocketOptions options = {}, QObject *parent = nullptr);
  ~LiveSocket() override;

  // The process-wide socket, created at first use.
  static LiveSocket &instance();

  // Wants a connection and opens one to baseUrl's "/ws" unless one is open. Waits for the
  // token (nothing is opened or retried without one) and for appInfo; a disconnect() meanwhile
  // prevents the connection.
  QCoro::Task<> connect(QString baseUrl, std::shared_ptr<TokenProvider> tokens,
                        LiveSocketAppInfoSource appInfo);
  // No longer wanted: cancels a pending reconnection and closes the connection.
  void disconnect();
  // Reopens a connection that was opened longer than staleAfter ago.
  void reviveIfStale();
  // Reopens the connection at once, when wanted and open.
  void revive();

  // The id from the current connection's greeting; none while unknown.
  const std::optional<QString> &connectionId() const { return m_connectionId; }
  // The wait before reconnection number n (from 0): the steps, then a random wait.
  std::chrono::milliseconds reconnectDelay(int n) const;

  // baseUrl with the scheme "ws" for "http" and "wss" otherwise, the path "/ws" and that query.
  static QUrl websocketUri(const QString &baseUrl, const QString &query);

signals:
  // Every live event the service sends.
  void messages(const ostrel::LiveEvent &event);
  // The connection id of every greeting.
  void connections(const QString &connectionId);

private:
  void openChannel();
  void handleMessage(const QString &text);
  void scheduleReconnect();
  void teardown();

  LiveSocketOptions m_options;
  QWebSocket *m_channel = nullptr; // a child of this socket
  QTimer m_pingTimer;
  QTimer m_reconnectTimer;
  std::optional<QUrl> m_uri;
  int m_attempts = 0;
  bool m_wanted = false;
  // Grows at every disconnect(), so a connect() that was waiting then gives up.
  quint64 m_generation = 0;
  std::optional<qint64> m_connectedAtMs;
  std::optional<QString> m_connectionId;
};

} // namespace ostrel
