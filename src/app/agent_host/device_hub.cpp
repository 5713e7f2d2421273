/*
 * Announces this device to the account's other devices and runs the commands they address to it.
 * start() subscribes to the open replica and starts a timer: replica changes lead to a drain of
 * commands, timer ticks to a heartbeat. Both are coroutines that the hub or the replica may not
 * outlive, so they test a QPointer or ask openApi() again after waiting. How far the commands have
 * been handled is stored as a watermark in the replica's meta, so each replica keeps its own
 * position.
 */
#include "app/agent_host/device_hub.h"

#include "app/local/local_mode.h"
#include "shared/replica/meta_keys.h"
#include "shared/utils/run_detached.h"

#include <QSysInfo>

#include <exception>
#include <utility>

namespace ostrel {
namespace {

const QString kAgentKind = QStringLiteral("agent");
// Peers rely on this prefix whatever the host system is.
const QString kDeviceNamePrefix = QStringLiteral("windows-");

// Wraps rows that were already read in a task, because the fetch callback has to return one.
QCoro::Task<std::vector<DeviceCmdRow>> fetched(std::vector<DeviceCmdRow> commands) {
  co_return commands;
}

} // namespace

CaffeineService &CaffeineService::instance() {
  static CaffeineService service;
  return service;
}

DeviceHub::DeviceHub(ApiAccess api, HostTools &tools, const Clock &clock,
                     std::chrono::milliseconds heartbeatInterval)
    : m_api(std::move(api)), m_tools(tools), m_clock(clock), m_heartbeatInterval(heartbeatInterval) {}

DeviceHub &DeviceHub::instance() {
  static DeviceHub hub([] { return LocalMode::instance().api(); }, HostTools::instance());
  return hub;
}

LocalOstrel *DeviceHub::openApi() const {
  LocalOstrel *api = m_api();
  return api && api->replica().isOpen() ? api : nullptr;
}

QCoro::Task<> DeviceHub::start() {
  LocalOstrel *api = openApi();
  if (!api)
    co_return;
  CaffeineService::instance();
  Replica *replica = &api->replica();
  // Repeated starts over the same replica keep the one subscription; a second would schedule
  // drains for nothing. The pointer clears itself when the replica is destroyed, so a successor is
  // followed afresh.
  if (m_followed != replica) {
    QObject::disconnect(m_changes);
    m_followed = replica;
    m_changes = replica->subscribeBatches(this, [this](const ReplicaChanges &) { scheduleDrain(); });
  }
  // Created once and left running when the replica closes. Ticks without an open replica end at
  // the first check in heartbeat().
  if (!m_heartbeat) {
    m_heartbeat.emplace();
    m_heartbeat->setInterval(m_heartbeatInterval);
    QObject::connect(&*m_heartbeat, &QTimer::timeout, this,
                     [this] { runDetached(heartbeat(), QStringLiteral("device heartbeat")); });
    m_heartbeat->start();
  }
  runDetached(heartbeat(), QStringLiteral("device heartbeat"));
}

void DeviceHub::registerCmd(const QString &kind, DeviceCmdHandler handler) {
  m_handlers[kind] = std::move(handler);
}

QCoro::Task<> DeviceHub::heartbeat() {
  if (!openApi())
    co_return;
  const QPointer<DeviceHub> self(this);
  co_await refreshBattery();
  if (!self)
    co_return;
  // The replica may have closed while the probe ran.
  if (LocalOstrel *api = openApi())
    beat(api->replica(), *api, m_battery);
}

QCoro::Task<> DeviceHub::refreshBattery() {
  // A probe that still runs is not joined by another: the beat goes out with the last level.
  if (m_probing)
    co_return;
  m_probing = true;
  const QPointer<DeviceHub> self(this);
  std::optional<int> level;
  try {
    level = co_await m_tools.batteryLevel();
  } catch (...) {
    // The flag must be cleared on failure too, or one failed probe would block every later one.
    // The rethrow also ends the heartbeat that asked, so that beat is not published.
    if (self)
      m_probing = false;
    throw;
  }
  if (!self)
    co_return;
  m_probing = false;
  // A probe that finds no level replaces the previous one, so an old value is not reported as
  // current.
  m_battery = level;
}

void DeviceHub::beat(const Replica &replica, LocalOstrel &api, std::optional<int> battery) {
  for (const MemberRow &member : replica.members()) {
    // One match is enough, because the row describes the device and not the bot: three bots hosted
    // here still cause a single write.
    if (!member.deleted && member.kind == kAgentKind && member.host == replica.deviceId()) {
      publish(api, battery);
      return;
    }
  }
}

void DeviceHub::publish(LocalOstrel &api, std::optional<int> battery) {
  api.setDevice(battery, CaffeineService::instance().keepingAwake(), deviceName());
}

QString DeviceHub::deviceName() {
  return kDeviceNamePrefix + QSysInfo::machineHostName();
}

void DeviceHub::scheduleDrain() {
  if (m_drainScheduled)
    return;
  m_drainScheduled = true;
  // Posted behind the changes already queued: a pulled page of many ops makes one drain.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the drain starts, so changes that arrive while it runs can schedule
        // another.
        m_drainScheduled = false;
        runDetached(drain(), QStringLiteral("device commands"));
      },
      Qt::QueuedConnection);
}

QCoro::Task<> DeviceHub::drain() {
  if (m_draining) {
    // Requests made during a pass collapse into one: five calls while a handler runs cause one
    // further pass.
    m_rerun = true;
    co_return;
  }
  m_draining = true;
  const QPointer<DeviceHub> self(this);
  // Held back so that the flags are reset and a requested pass is started before the error reaches
  // the caller. Without that, one failing handler would leave m_draining set and block later
  // drains.
  std::exception_ptr failure;
  try {
    if (LocalOstrel *api = openApi())
      co_await drainOnce(*api);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    // Must precede the new drain() call, which would otherwise see a pass in progress and return.
    m_draining = false;
    if (std::exchange(m_rerun, false))
      runDetached(drain(), QStringLiteral("device commands"));
  }
  if (failure)
    std::rethrow_exception(failure);
}

QCoro::Task<> DeviceHub::drainOnce(LocalOstrel &api) {
  // A sign-out during a handler closes the replica: nothing more is read from it or stored in it.
  const QPointer<Replica> replica(&api.replica());
  const QString deviceId = replica->deviceId();
  const QString watermark = replica->getMeta(MetaKey::deviceCmdWatermark).value_or(QString());
  // The fetch and the sender check both test the replica at the moment they are called. Once it
  // has closed, the fetch gives no commands and the check refuses the sender.
  DeviceCmdFetch fetch = [replica, deviceId, watermark] {
    return fetched(replica && replica->isOpen() ? replica->deviceCmdsFor(deviceId, watermark)
                                                : std::vector<DeviceCmdRow>{});
  };
  DeviceCmdSenderCheck fromOwner = [replica](const QString &commandId) {
    return replica && replica->isOpen() && replica->deviceCmdFromOwner(commandId);
  };
  // An exception here skips the write below, so the next pass fetches from the same watermark
  // again.
  const QString reached = co_await drainDeviceCmds(std::move(fetch), m_handlers, m_clock.nowMs(), watermark,
                                                   std::move(fromOwner));
  // A drain that ran nothing writes nothing: most changes bring no command.
  if (reached != watermark && replica && replica->isOpen())
    replica->setMeta(MetaKey::deviceCmdWatermark, reached);
}

} // namespace ostrel
