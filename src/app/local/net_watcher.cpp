/*
 * Probes the service over TCP and turns the results into a state that is announced when it
 * changes. Timer timeouts and pokes enter one queue, which a single coroutine empties tick by
 * tick. A success clears the failure count; from the second failure in a row the network
 * interfaces decide between offline and vpnBlocking. The watcher can be deleted while a coroutine
 * waits, so members are touched after a co_await only once a QPointer has been checked.
 */
#include "app/local/net_watcher.h"

#include "app/base_url.h"
#include "shared/utils/run_detached.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <coroutine>
#include <memory>

namespace ostrel {
namespace {

// Resumes its coroutine when the socket connects (true) or fails (false).
class ConnectAwaiter {
public:
  explicit ConnectAwaiter(QTcpSocket &socket) : m_socket(socket) {}
  ~ConnectAwaiter() { disconnectAll(); }
  // Moved into the coroutine's await before it suspends; only then are the signals connected.
  ConnectAwaiter(ConnectAwaiter &&) = default;
  ConnectAwaiter &operator=(ConnectAwaiter &&) = delete;

  bool await_ready() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
  void await_suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    m_connected = QObject::connect(&m_socket, &QAbstractSocket::connected, [this] { finish(true); });
    m_failed = QObject::connect(&m_socket, &QAbstractSocket::errorOccurred, [this] { finish(false); });
  }
  // When the socket was connected before the await, finish() has not run and m_ok is still false,
  // so the state decides.
  bool await_resume() const { return m_ok || m_socket.state() == QAbstractSocket::ConnectedState; }

private:
  void finish(bool ok) {
    // Disconnected first, so that a later error on the same socket cannot resume the coroutine a
    // second time.
    disconnectAll();
    m_ok = ok;
    // Must stay last: the resumed coroutine can run to its end and destroy this awaiter.
    m_handle.resume();
  }
  void disconnectAll() {
    QObject::disconnect(m_connected);
    QObject::disconnect(m_failed);
  }

  QTcpSocket &m_socket;
  std::coroutine_handle<> m_handle;
  QMetaObject::Connection m_connected;
  QMetaObject::Connection m_failed;
  bool m_ok = false;
};

// The socket is deleted on a later turn: the probe resumes inside its signal.
struct DeleteLater {
  void operator()(QObject *object) const { object->deleteLater(); }
};

// Matches anywhere in the name, so "utun3" and "wg0" both count.
bool vpnLikeName(const QString &name) {
  static const QRegularExpression pattern(QStringLiteral("tun|tap|ppp|ipsec|wg|vpn"),
                                          QRegularExpression::CaseInsensitiveOption);
  return !name.isEmpty() && pattern.match(name).hasMatch();
}

bool routableAddress(const QString &text) {
  const QHostAddress address(text);
  return !address.isNull() && !address.isLoopback() && !address.isLinkLocal() && !address.isMulticast();
}

} // namespace

bool vpnLikelyActive(const QList<NetInterface> &interfaces) {
  for (const NetInterface &interface : interfaces) {
    if (!vpnLikeName(interface.name) && !vpnLikeName(interface.humanReadableName))
      continue;
    // The name alone is not enough: a "utun0" that has only an fe80:: address is passed over.
    if (std::any_of(interface.addresses.begin(), interface.addresses.end(), routableAddress))
      return true;
  }
  return false;
}

QCoro::Task<bool> probeService(QString baseUrl) {
  const QUrl url(baseUrl);
  const QString scheme = url.scheme().toLower();
  const int port = url.port(scheme == QStringLiteral("https") ? 443 : 80);
  if (url.host().isEmpty())
    co_return false;
  const std::unique_ptr<QTcpSocket, DeleteLater> socket(new QTcpSocket);
  socket->connectToHost(url.host(), static_cast<quint16>(port));
  // An error signalled during connectToHost() came before the awaiter listens, so waiting for it
  // now might never end.
  if (socket->state() == QAbstractSocket::UnconnectedState)
    co_return false; // failed at once
  ConnectAwaiter connecting(*socket);
  const bool connected = co_await std::move(connecting);
  socket->abort();
  co_return connected;
}

QCoro::Task<QList<NetInterface>> systemInterfaces() {
  QList<NetInterface> found;
  for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
    const auto flags = interface.flags();
    if (flags.testFlag(QNetworkInterface::IsLoopBack) || !flags.testFlag(QNetworkInterface::IsUp))
      continue;
    NetInterface entry{.name = interface.name(), .humanReadableName = interface.humanReadableName()};
    for (const QNetworkAddressEntry &address : interface.addressEntries())
      entry.addresses << address.ip().toString();
    found << entry;
  }
  co_return found;
}

NetWatcher::NetWatcher(Probe probe, InterfaceLister interfaces, std::chrono::milliseconds interval,
                       QObject *parent)
    : QObject(parent), m_probe(std::move(probe)), m_interfaces(std::move(interfaces)) {
  // Single-shot, so the interval counts from the end of a loop tick: with 10 s and a probe of 3 s,
  // loop ticks start about 13 s apart.
  m_loop.setSingleShot(true);
  m_loop.setInterval(interval);
  connect(&m_loop, &QTimer::timeout, this, [this] { queueTick(true); });
}

NetWatcher &NetWatcher::instance() {
  // Owned by the application object and deleted with it, so the first call belongs after that
  // object's creation.
  static NetWatcher *const watcher =
      new NetWatcher([] { return probeService(ostrelBaseUrl()); }, &systemInterfaces, kNetWatchInterval,
                     QCoreApplication::instance());
  return *watcher;
}

void NetWatcher::start() {
  if (m_running)
    return;
  m_running = true;
  queueTick(true);
}

void NetWatcher::poke() {
  if (m_running)
    queueTick(false);
}

void NetWatcher::queueTick(bool fromLoop) {
  // Appended before the check: a running drain takes the entry on its next round, otherwise a new
  // drain starts with it.
  m_queued.append(fromLoop);
  if (!m_ticking)
    runDetached(runQueuedTicks(), QStringLiteral("network watcher"));
}

QCoro::Task<> NetWatcher::runQueuedTicks() {
  const QPointer<NetWatcher> self(this);
  // A QCoro task runs at once up to its first wait, so this is set before another queueTick() can
  // start a second drain.
  m_ticking = true;
  while (!self->m_queued.isEmpty()) {
    const bool fromLoop = self->m_queued.takeFirst();
    QCoro::Task<> ticking = self->tick();
    co_await ticking;
    if (!self)
      co_return;
    // The loop waits for its own tick before the next interval starts.
    if (fromLoop)
      self->m_loop.start();
  }
  self->m_ticking = false;
}

QCoro::Task<> NetWatcher::tick() {
  const QPointer<NetWatcher> self(this);
  bool reachable = false;
  try {
    QCoro::Task<bool> probing = m_probe();
    reachable = co_await probing;
  } catch (const std::exception &) {
    reachable = false;
  }
  if (!self)
    co_return;
  if (reachable) {
    m_failures = 0;
    apply(NetWatchState::ok);
    co_return;
  }
  // One failure leaves the state as it is; the second and each later one look at the interfaces
  // again, so offline can still turn into vpnBlocking.
  if (++m_failures < 2)
    co_return;
  QCoro::Task<bool> deciding = vpnLikely();
  const bool vpn = co_await deciding;
  if (self)
    self->apply(vpn ? NetWatchState::vpnBlocking : NetWatchState::offline);
}

QCoro::Task<bool> NetWatcher::vpnLikely() {
  try {
    QCoro::Task<QList<NetInterface>> listing = m_interfaces();
    const QList<NetInterface> interfaces = co_await listing;
    co_return vpnLikelyActive(interfaces);
  } catch (const std::exception &) {
    // An interface list that cannot be read counts as no VPN, which makes the state offline.
    co_return false;
  }
}

void NetWatcher::apply(NetWatchState state) {
  if (state == m_state)
    return;
  // Stored before the signal, so a slot that calls state() sees the new value. The initial state
  // is ok, so a first successful probe emits nothing.
  m_state = state;
  emit stateChanged(state);
}

} // namespace ostrel
