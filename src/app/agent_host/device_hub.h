#pragma once

#include "platform/clock.h"
#include "platform/host_tools.h"
#include "shared/device_cmd.h"
#include "shared/local_ostrel.h"
#include "shared/replica/replica.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

// The keep-awake state the heartbeat reports. Nothing on this platform keeps the machine
// awake, so it stays off.
class CaffeineService {
public:
  static CaffeineService &instance();

  bool keepingAwake() const { return m_keepingAwake; }

private:
  bool m_keepingAwake = false;
};

// The gap between two heartbeats.
inline constexpr std::chrono::milliseconds kHeartbeatInterval{60'000};

// This device's presence among the account's devices: a heartbeat while it hosts a live bot,
// and the commands other devices address to it, run by the handler of their kind.
// One process-wide instance in the app; tests make their own.
class DeviceHub : public QObject {
  Q_OBJECT

public:
  // The replica-backed API of the open replica, null while none is open.
  using ApiAccess = std::function<LocalOstrel *()>;

  // `tools` and `clock` must outlive the hub.
  DeviceHub(ApiAccess api, HostTools &tools, const Clock &clock = Clock::system(),
            std::chrono::milliseconds heartbeatInterval = kHeartbeatInterval);

  // The app's instance, over the app's local mode.
  static DeviceHub &instance();

  // Follows the open replica's changes (moving to another replica opened since), starts the
  // heartbeat timer once and beats at once. Does nothing without an open replica; safe to call
  // any number of times.
  QCoro::Task<> start();
  // Replaces the handler of commands of `kind`.
  void registerCmd(const QString &kind, DeviceCmdHandler handler);

  // One heartbeat: probes the battery, then publishes when this device hosts a live bot.
  QCoro::Task<> heartbeat();
  // One pass over the commands addressed to this device. Never two at once: a call during a
  // pass makes one more pass follow it. A failing handler stops the pass, leaves the watermark
  // where it was and raises.
  QCoro::Task<> drain();

  // Publishes when a live member of kind "agent" names this device as its host.
  static void beat(const Replica &replica, LocalOstrel &api, std::optional<int> battery);
  // Writes this device's heartbeat row.
  static void publish(LocalOstrel &api, std::optional<int> battery);
  // "windows-" + the machine's host name.
  static QString deviceName();

private:
  // The API when its replica is open, else null.
  LocalOstrel *openApi() const;
  // Probes the battery unless a probe still runs.
  QCoro::Task<> refreshBattery();
  // One drain for the changes of one turn of the event loop.
  void scheduleDrain();
  QCoro::Task<> drainOnce(LocalOstrel &api);

  ApiAccess m_api;
  HostTools &m_tools;
  const Clock &m_clock;
  std::chrono::milliseconds m_heartbeatInterval;
  DeviceCmdHandlers m_handlers;
  QPointer<Replica> m_followed;
  QMetaObject::Connection m_changes;
  std::optional<QTimer> m_heartbeat;
  bool m_draining = false;
  bool m_rerun = false;
  bool m_drainScheduled = false;
  bool m_probing = false;
  std::optional<int> m_battery;
};

} // namespace ostrel
