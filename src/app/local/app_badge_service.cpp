/*
 * Turns replica changes and sync states into a count on the badge. Both go to scheduleRefresh,
 * which gathers the changed projects in m_changed and queues one refreshChanged; that updates the
 * kept counts and hands the total to publish, which sends it detached. start, refresh and stop act
 * at once, without the queue. m_total and m_counted have a meaning only while m_unreadOf is set,
 * and dropping m_unreadOf is what forces the next count to be a full one.
 */
#include "app/local/app_badge_service.h"

#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "shared/utils/run_detached.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>

namespace ostrel {

AppBadgeService::AppBadgeService(LocalMode &localMode, SyncService &sync, AppChannel &channel,
                                 QObject *parent)
    : QObject(parent), m_localMode(localMode), m_sync(sync), m_channel(channel) {}

AppBadgeService::~AppBadgeService() {
  disconnect(m_replicaChanges);
  disconnect(m_syncStates);
  disconnect(m_ownerReady);
}

AppBadgeService &AppBadgeService::instance() {
  static AppBadgeService *const service = new AppBadgeService(
      LocalMode::instance(), SyncService::instance(), AppChannel::instance(), QCoreApplication::instance());
  return *service;
}

void AppBadgeService::start() {
  // start also runs as the ownerReady slot, so the earlier subscriptions go first; otherwise one
  // change could arrive twice.
  disconnect(m_replicaChanges);
  disconnect(m_syncStates);
  if (Replica *replica = m_localMode.replica())
    m_replicaChanges = replica->subscribeBatches(
        this, [this](const ReplicaChanges &changes) { scheduleRefresh(changes.projects()); });
  m_syncStates =
      m_sync.subscribeStates(this, [this](const SyncState &) { scheduleRefresh(ChangedProjects::every()); });
  // Kept across restarts, since a second connection would call start twice per signal.
  if (!m_ownerReady)
    m_ownerReady = connect(&m_localMode, &LocalMode::ownerReady, this, &AppBadgeService::start);
  refresh();
}

void AppBadgeService::refresh() {
  m_changed.addEvery();
  refreshChanged();
}

void AppBadgeService::refreshChanged() {
  // Taken and emptied before the count, so that names arriving later wait for the next one. Names
  // lost to a failed count do no harm, as the reset in the handler makes the next one count
  // everything.
  const ChangedProjects changed = std::exchange(m_changed, {});
  LocalOstrel *const api = m_localMode.api();
  if (!api) {
    m_unreadOf.reset();
    publish(0);
    return;
  }
  try {
    if (changed.isEvery() || !m_unreadOf || m_counted != m_localMode.replica()) {
      // Kept only once whole, so that a failure halfway leaves nothing half counted.
      m_unreadOf.reset();
      QHash<QString, int> unreadOf;
      int total = 0;
      for (const auto &[projectId, figures] : api->unreadOfAccountProjects().asKeyValueRange()) {
        unreadOf.insert(projectId, figures.tasks);
        total += figures.tasks;
      }
      m_unreadOf = std::move(unreadOf);
      m_total = total;
      m_counted = m_localMode.replica();
    } else {
      // The account's projects change only with a change that names every project.
      QStringList named;
      for (const QString &projectId : changed.ids()) {
        if (m_unreadOf->contains(projectId))
          named.append(projectId);
      }
      if (!named.isEmpty()) {
        for (const auto &[projectId, figures] : api->unreadOfProjects(named).asKeyValueRange()) {
          int &kept = (*m_unreadOf)[projectId];
          // The difference alone enters the total: with a total of 7, a project going from 3
          // unread to 1 gives 7 + 1 - 3 = 5.
          m_total += figures.tasks - kept;
          kept = figures.tasks;
        }
      }
    }
  } catch (const std::exception &error) {
    // A replica read failed: the badge keeps its count until the next change, which counts all.
    m_unreadOf.reset();
    qWarning("badge: unread count failed: %s", error.what());
    return;
  }
  publish(m_total);
}

void AppBadgeService::scheduleRefresh(const ChangedProjects &changed) {
  // Merged before the check, so that a change arriving while a recount is queued is still part of
  // it.
  m_changed.merge(changed);
  if (m_refreshQueued)
    return;
  m_refreshQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_refreshQueued = false;
        // Stopped meanwhile: the 0 stays until the next start.
        if (m_syncStates)
          refreshChanged();
      },
      Qt::QueuedConnection);
}

void AppBadgeService::stop() {
  disconnect(m_replicaChanges);
  disconnect(m_syncStates);
  disconnect(m_ownerReady);
  // Empty handles let the next start connect ownerReady again, and tell a queued recount that the
  // service is stopped.
  m_replicaChanges = {};
  m_syncStates = {};
  m_ownerReady = {};
  publish(0);
}

QCoro::Task<> AppBadgeService::clearNotifications(AppChannel &channel) {
  try {
    QCoro::Task<QVariant> call = channel.invoke(QStringLiteral("clearNotifications"));
    co_await call;
  } catch (const std::exception &) {
    // No native side on this host; nothing to clear.
  }
}

void AppBadgeService::publish(int count) {
  // m_lastPublished begins at -1, so a first count of 0 is sent too.
  if (count == m_lastPublished)
    return;
  runDetached(send(count), QStringLiteral("badge"));
}

QCoro::Task<> AppBadgeService::send(int count) {
  // The service may be destroyed while the call waits; the count is noted only if it is still
  // there.
  const QPointer<AppBadgeService> self(this);
  try {
    QCoro::Task<QVariant> call = m_channel.invoke(QStringLiteral("setBadge"), QVariant(count));
    co_await call;
  } catch (const std::exception &) {
    // Left unpublished, so that the next refresh sends it again.
    co_return;
  }
  if (self)
    self->m_lastPublished = count;
}

} // namespace ostrel
