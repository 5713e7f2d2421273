#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace ostrel {

enum class NetWatchState {
  // The last probe reached the service, or no decision yet.
  ok,
  // Two or more probes in a row failed and no VPN-like interface is up.
  offline,
  // Two or more probes in a row failed while a VPN-like interface is up.
  vpnBlocking,
};

// One network interface as the watcher sees it.
struct NetInterface {
  QString name;
  // Windows shows friendly names ("WireGuard Tunnel"); empty where there is none.
  QString humanReadableName;
  QStringList addresses;
};

// Some interface named like a VPN ("tun", "tap", "ppp", "ipsec", "wg", "vpn"
// in any case, in its name or its readable name) has an address that is not
// loopback, link-local or multicast.
bool vpnLikelyActive(const QList<NetInterface> &interfaces);

// Opens a TCP connection to the host and port of `baseUrl` (443 for https, 80
// for http without one) and closes it at once. No time limit of its own.
QCoro::Task<bool> probeService(QString baseUrl);
// The machine's interfaces that are up, loopback left out.
QCoro::Task<QList<NetInterface>> systemInterfaces();

// How often the watcher probes the service.
inline constexpr std::chrono::milliseconds kNetWatchInterval{10'000};

// Whether the service can be reached from here and, when not, whether a VPN
// is the likely cause. Ticks run one after another: the loop's and the pokes'.
class NetWatcher : public QObject {
  Q_OBJECT

public:
  // Reports whether the service answered; failing counts as no.
  using Probe = std::function<QCoro::Task<bool>()>;
  using InterfaceLister = std::function<QCoro::Task<QList<NetInterface>>()>;

  NetWatcher(Probe probe, InterfaceLister interfaces, std::chrono::milliseconds interval = kNetWatchInterval,
             QObject *parent = nullptr);

  // The app's watcher over the service's base URL and this machine's interfaces.
  static NetWatcher &instance();

  // Starts the probe loop once; returns at once.
  void start();
  // While the loop runs, queues one more tick behind those queued; else nothing.
  void poke();
  // One probe and its evaluation.
  QCoro::Task<> tick();

  NetWatchState state() const { return m_state; }

signals:
  // Only on a change.
  void stateChanged(ostrel::NetWatchState state);

private:
  void queueTick(bool fromLoop);
  QCoro::Task<> runQueuedTicks();
  QCoro::Task<bool> vpnLikely();
  void apply(NetWatchState state);

  Probe m_probe;
  InterfaceLister m_interfaces;
  QTimer m_loop;
  NetWatchState m_state = NetWatchState::ok;
  bool m_running = false;
  int m_failures = 0;
  // The queued ticks in order; true for the loop's own.
  QList<bool> m_queued;
  bool m_ticking = false;
};

} // namespace ostrel
