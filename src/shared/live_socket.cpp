/*
 * Keeps one WebSocket open for as long as it is wanted. connect() awaits the token and app info,
 * stores the address in m_uri and calls openChannel(), which later reconnections call with that
 * same address. Incoming text goes through handleMessage() to one of the two signals, while an
 * error or a close goes to scheduleReconnect(), whose timer leads back to openChannel(). A
 * non-null m_channel means a channel is open or opening, and teardown() is the one place that
 * clears it.
 */
#include "shared/live_socket.h"

#include "shared/utils/outside_json.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebSocket>

#include <cmath>
#include <exception>
#include <utility>

namespace ostrel {
namespace {

const QString kSocketPath = QStringLiteral("/ws");
const QString kPing = QStringLiteral("ping");

// Percent-encoding leaves ASCII only, so the Latin-1 conversion loses nothing: "a&b=c" becomes
// "a%26b%3Dc".
QString queryComponent(const QString &value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Every value is encoded: a token or version holding "&" or "=" must not add parameters.
QString socketQuery(const QString &token, const std::optional<LiveSocketAppInfo> &info) {
  QString query = QStringLiteral("token=") + queryComponent(token);
  if (info && info->platform)
    query += QStringLiteral("&platform=") + queryComponent(*info->platform);
  if (info && info->version)
    query += QStringLiteral("&version=") + queryComponent(*info->version);
  return query;
}

} // namespace

LiveSocket::LiveSocket(LiveSocketOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {
  if (!m_options.random)
    m_options.random = [] { return QRandomGenerator::global()->generateDouble(); };
  m_reconnectTimer.setSingleShot(true);
  QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, &LiveSocket::openChannel);
  QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] {
    if (m_channel)
      m_channel->sendTextMessage(kPing);
  });
}

// Tears down here, while the members still exist, so that closing the channel cannot call back
// into a half-destroyed object.
LiveSocket::~LiveSocket() {
  m_reconnectTimer.stop();
  teardown();
}

LiveSocket &LiveSocket::instance() {
  // Owned by the application, so it goes before the event loop's machinery does.
  static LiveSocket *const socket = new LiveSocket({}, QCoreApplication::instance());
  return *socket;
}

QCoro::Task<> LiveSocket::connect(QString baseUrl, std::shared_ptr<TokenProvider> tokens,
                                  LiveSocketAppInfoSource appInfo) {
  m_wanted = true;
  // m_wanted alone cannot tell a disconnect() followed by a new connect() from no change. If this
  // call holds 3 and disconnect() makes it 4, this call gives up even though the newer one has set
  // m_wanted again.
  const quint64 generation = m_generation;
  // The socket may be destroyed during either wait, so members are read only after this pointer
  // has been checked.
  const QPointer<LiveSocket> self(this);
  const auto stillWanted = [&] { return self && self->m_wanted && self->m_generation == generation; };

  const std::optional<QString> token = co_await tokens->getToken();
  if (!stillWanted() || !token || m_channel)
    co_return;
  const std::optional<LiveSocketAppInfo> info = co_await appInfo();
  // Of two overlapping calls, the later to finish finds the channel and leaves m_uri as it is.
  if (!stillWanted() || m_channel)
    co_return;
  m_uri = websocketUri(baseUrl, socketQuery(*token, info));
  openChannel();
}

void LiveSocket::disconnect() {
  m_wanted = false;
  ++m_generation;
  m_reconnectTimer.stop();
  teardown();
}

void LiveSocket::reviveIfStale() {
  if (m_connectedAtMs && m_options.clock->nowMs() - *m_connectedAtMs > m_options.timings.staleAfter.count())
    revive();
}

// While a reconnection is pending there is no channel, so this returns and the timer keeps its
// wait.
void LiveSocket::revive() {
  if (!m_wanted || !m_channel)
    return;
  teardown();
  openChannel();
}

// With the default timings n = 5 waits 16 s; from n = 6 on, a random value of 0.5 gives 15 + 0.5 *
// 30 = 30 s.
std::chrono::milliseconds LiveSocket::reconnectDelay(int n) const {
  const LiveSocketTimings &timings = m_options.timings;
  if (n >= 0 && n < timings.reconnectSteps.size())
    return timings.reconnectSteps.at(n);
  const double r = m_options.random();
  return timings.randomReconnectMin +
         std::chrono::milliseconds(std::llround(r * double(timings.randomReconnectSpan.count())));
}

QUrl LiveSocket::websocketUri(const QString &baseUrl, const QString &query) {
  QUrl url(baseUrl);
  // The host and port of the base address stay, but its path and query are replaced.
  url.setScheme(url.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
  url.setPath(kSocketPath);
  url.setQuery(query, QUrl::StrictMode);
  return url;
}

void LiveSocket::openChannel() {
  if (!m_uri || !m_wanted || m_channel)
    return;
  m_channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  // Connected before open(): the service greets at once, before a later subscriber would listen.
  QObject::connect(m_channel, &QWebSocket::textMessageReceived, this, &LiveSocket::handleMessage);
  // Any message shows the connection works, also one this socket does not read.
  QObject::connect(m_channel, &QWebSocket::binaryMessageReceived, this, [this] { m_attempts = 0; });
  m_channel->setMaxAllowedIncomingMessageSize(quint64(kMaxOutsideJsonBytes));
  // One loss can raise both error and disconnected. The first to arrive cuts both connections in
  // teardown(), so the loss counts as one attempt.
  QObject::connect(m_channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                   &LiveSocket::scheduleReconnect);
  QObject::connect(m_channel, &QWebSocket::disconnected, this, &LiveSocket::scheduleReconnect);
  // Age counts from the start of opening, not from the handshake's end.
  m_connectedAtMs = m_options.clock->nowMs();
  m_pingTimer.start(m_options.timings.pingInterval);
  m_channel->open(*m_uri);
}

void LiveSocket::handleMessage(const QString &text) {
  // Reset by a message rather than by connecting, so a server that accepts and drops at once still
  // meets growing waits.
  m_attempts = 0;
  const std::optional<Json> parsed = parseOutsideJson(text.toUtf8());
  if (!parsed || !parsed->is_object())
    return;
  const Json &value = *parsed;
  // What does not read is dropped without a trace.
  if (value.contains("connection_id")) {
    std::optional<ConnectedGreeting> greeting;
    try {
      greeting = ConnectedGreeting::fromJson(value);
    } catch (const std::exception &) {
      return;
    }
    // Stored before the signal, so a listener that asks connectionId() finds the new id.
    m_connectionId = greeting->connection_id;
    emit connections(greeting->connection_id);
    return;
  }
  std::optional<LiveEvent> event;
  try {
    event = LiveEvent::fromJson(value);
  } catch (const std::exception &) {
    return;
  }
  emit messages(*event);
}

void LiveSocket::scheduleReconnect() {
  teardown();
  if (!m_wanted)
    return;
  const int n = m_attempts++;
  const std::chrono::milliseconds wait = reconnectDelay(n);
  if (m_options.onReconnectScheduled)
    m_options.onReconnectScheduled(n, wait);
  // Even a wait of zero goes through the event loop, so no channel is opened inside the old one's
  // signal.
  m_reconnectTimer.start(wait);
}

void LiveSocket::teardown() {
  m_connectionId.reset();
  m_connectedAtMs.reset();
  m_pingTimer.stop();
  if (!m_channel)
    return;
  QWebSocket *const channel = std::exchange(m_channel, nullptr);
  // The channel may be the sender of the signal being handled: it is deleted later.
  channel->QObject::disconnect(this);
  // Closing can emit disconnected, which would schedule a reconnection if the channel were still
  // connected to this object.
  channel->close();
  channel->deleteLater();
}

} // namespace ostrel
