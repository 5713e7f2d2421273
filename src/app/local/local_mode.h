#pragma once

#include "platform/clock.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "shared/replica/replica.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel {

// The preferences of local mode.
inline const QString kDeviceIdKey = QStringLiteral("ostrel.deviceId");
inline const QString kLocalModeKey = QStringLiteral("ostrel.localMode");
inline const QString kReplicaAccountKey = QStringLiteral("ostrel.replicaAccount");

// The app's one open replica of the signed-in account and its data API acting as the owner:
// where the replica lives, when it is opened, backed up, filled for the first time, closed and
// deleted; and this device's id. One process-wide instance in the app; tests make their own.
class LocalMode : public QObject {
  Q_OBJECT

public:
  // `supportDir` is the application-support folder; `preferences` and `clock` must outlive it.
  LocalMode(Preferences &preferences, QString supportDir, const Clock &clock = Clock::system());
  ~LocalMode() override;

  // The app's instance, over the app's preferences and application-data folder.
  static LocalMode &instance();

  // At start-up: opens the stored account's replica when local mode is on; any failure leaves it off.
  QCoro::Task<> init();
  // Opens the stored account's replica unless one is open; with `ensureOwner`, creates the data
  // API when the replica knows its owner, else marks the first fill pending.
  QCoro::Task<> open(bool ensureOwner = true);
  // Opens the replica of the signing-in account for its first fill and records the e-mail in it.
  // An open replica of another account is closed first; a file that holds another owner's
  // e-mail is moved into "backups", and a fresh one is started.
  QCoro::Task<> openForBootstrap(QString email);
  // Learns the owner of a first-filled replica and creates the data API; nothing once it exists.
  QCoro::Task<> completeBootstrap(std::optional<QString> email);
  // Closes the replica of a failed first fill; its file stays.
  void abandonBootstrap();
  // After a sign-in: resolves the owner of an open replica whose first fill is not pending.
  QCoro::Task<> bootstrapFor(QString email);
  // Closes the replica and deletes its files (backups stay).
  void deactivate();

  bool active() const { return m_replica != nullptr; }
  bool bootstrapPending() const { return m_bootstrapPending; }
  // Null when no replica is open.
  Replica *replica() const { return m_replica.get(); }
  // Null until the owner is known.
  LocalOstrel *api() const { return m_api.get(); }

  // This device's id: the one kept in preferences, else a new one (8 lower-case hex digits)
  // stored there.
  QString ensureDeviceId();
  // The same over any preferences.
  static QString ensureDeviceId(Preferences &preferences);
  // The ensured id; throws StateError before ensureDeviceId has run.
  QString deviceId() const;

  // The e-mail trimmed and lower-cased, with every character but a-z, 0-9, ".", "_" and "-"
  // replaced by "_".
  static QString sanitizeAccountKey(const QString &email);
  // The replica file of the stored account.
  QString replicaPath() const;
  QString replicaStoragePath(const std::optional<QString> &account) const;

  Preferences &preferences() const { return m_preferences; }
  const Clock &clock() const { return m_clock; }

signals:
  // Each time the data API is created.
  void ownerReady();

private:
  void close();
  // True when the open replica was filled for another e-mail than this one.
  bool holdsOtherAccount(const QString &email) const;
  // Creates the folder, backs the file up and opens it for this device.
  QCoro::Task<std::unique_ptr<Replica>> openPlatformReplica(QString path);
  // Two e-mails can share an account key: a file that another owner filled is moved aside.
  void setAsideForeignReplica(const QString &path, const QString &email) const;

  Preferences &m_preferences;
  QString m_supportDir;
  const Clock &m_clock;
  std::unique_ptr<Replica> m_replica;
  std::unique_ptr<LocalOstrel> m_api;
  std::optional<QString> m_deviceId;
  bool m_bootstrapPending = false;
};

} // namespace ostrel
