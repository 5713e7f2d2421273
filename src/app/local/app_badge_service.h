#pragma once

#include "platform/app_channel.h"
#include "shared/replica/replica_changes.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace ostrel {

class LocalMode;
class Replica;
class SyncService;

// Keeps the account's unread task count on the app icon's badge: it recounts
// after replica changes and sync states, at most once per turn of the event
// loop however many arrive, and when the replica's owner becomes known, and
// sends a count only when it differs from the last one the native side
// accepted. Channel failures are swallowed: the next recount sends again.
// It keeps each account project's count, so that a change recounts only the
// projects it names.
class AppBadgeService : public QObject {
  Q_OBJECT

public:
  // Every reference must outlive the service.
  AppBadgeService(LocalMode &localMode, SyncService &sync, AppChannel &channel, QObject *parent = nullptr);
  ~AppBadgeService() override;

  // The app's service over the app's local mode, sync and channel.
  static AppBadgeService &instance();

  // (Re)subscribes to the open replica's changes, the sync states and, once,
  // the owner-ready signal; then recounts.
  void start();
  // Recounts every account project and publishes: the unread total with a data
  // API, else 0.
  void refresh();
  // Ends every subscription and publishes 0.
  void stop();
  // Asks the native side to remove the app's notifications; never fails.
  static QCoro::Task<> clearNotifications(AppChannel &channel = AppChannel::instance());

  // The last count the native side accepted; -1 before any.
  int lastPublished() const { return m_lastPublished; }

private:
  // One recount in a later turn for everything that arrives before it.
  void scheduleRefresh(const ChangedProjects &changed);
  // Recounts what changed since the last count, all of it when that named every project or
  // the count was of another replica.
  void refreshChanged();
  void publish(int count);
  QCoro::Task<> send(int count);

  LocalMode &m_localMode;
  SyncService &m_sync;
  AppChannel &m_channel;
  QMetaObject::Connection m_replicaChanges;
  QMetaObject::Connection m_syncStates;
  QMetaObject::Connection m_ownerReady;
  int m_lastPublished = -1;
  bool m_refreshQueued = false;
  ChangedProjects m_changed;
  // The account projects' unread task counts, of the replica they were counted in; none until a
  // count succeeded.
  QPointer<Replica> m_counted;
  std::optional<QHash<QString, int>> m_unreadOf;
  int m_total = 0;
};

} // namespace ostrel
