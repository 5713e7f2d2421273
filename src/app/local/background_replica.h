#pragma once

#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shared/local_ostrel.h"
#include "shared/replica/replica.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel {

// What the background jobs work over: the app's preferences, application-data folder, secure
// storage and clock by default; tests give their own. The referenced objects must outlive the job.
struct BackgroundEnvironment {
  Preferences &preferences;
  QString supportDir;
  SecretStore &secrets;
  const Clock &clock;

  static BackgroundEnvironment app();
};

// One short-lived opening of the account's replica, beside the app's own connection, with the
// data API acting as the stored owner member. Closes the replica when it goes away.
class BackgroundReplica {
public:
  BackgroundReplica(std::unique_ptr<Replica> replica, const QString &ownerId);
  BackgroundReplica(const BackgroundReplica &) = delete;
  BackgroundReplica &operator=(const BackgroundReplica &) = delete;
  ~BackgroundReplica();

  Replica &replica() const { return *m_replica; }
  LocalOstrel &api() const { return *m_api; }
  void close();

private:
  std::unique_ptr<Replica> m_replica;
  std::unique_ptr<LocalOstrel> m_api;
};

// Whether local mode is on ("ostrel.localMode" true).
QCoro::Task<bool>
backgroundReplicaConfigured(BackgroundEnvironment environment = BackgroundEnvironment::app());

// The stored account's replica, opened without a backup; none when local mode is off or the
// replica does not know its owner.
QCoro::Task<std::unique_ptr<BackgroundReplica>>
openBackgroundReplica(BackgroundEnvironment environment = BackgroundEnvironment::app());

// Pulls every pending page of the service into the replica; never pushes. Never fails: a
// refused token ends it silently, any other failure is written to the console.
QCoro::Task<> backgroundSyncPull(QString baseUrl,
                                 BackgroundEnvironment environment = BackgroundEnvironment::app());

// Changes the task's status as the owner; false when no background replica opens. A failure of
// the change passes on.
QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status, std::optional<QString> performerId,
                                           BackgroundEnvironment environment = BackgroundEnvironment::app());

} // namespace ostrel
