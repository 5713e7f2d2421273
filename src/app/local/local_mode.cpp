/*
 * Ties one replica file, the Replica open on it and the LocalOstrel built over that to the account
 * stored in preferences. At start-up init() goes through open(); a sign-in goes through
 * openForBootstrap() and then completeBootstrap(), or abandonBootstrap() when the fill fails. The
 * replica path is worked out afresh from the stored account key on each use, so the key must be
 * set before opening and the path read before the key is removed. Other calls can run during a
 * co_await, so open() and completeBootstrap() check the members again after waiting.
 */
#include "app/local/local_mode.h"

#include "app/local/replica_files.h"
#include "shared/replica/meta_keys.h"
#include "shared/utils/errors.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace ostrel {
namespace {

constexpr int kDeviceIdLength = 8;

QString newDeviceId() {
  static const QLatin1String digits("0123456789abcdef");
  QString id;
  id.reserve(kDeviceIdLength);
  for (int i = 0; i < kDeviceIdLength; ++i)
    id.append(QLatin1Char(digits[QRandomGenerator::global()->bounded(int(digits.size()))]));
  return id;
}

bool isAccountKeyChar(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_') ||
         c == QLatin1Char('-');
}

QString sameEmailForm(const QString &email) {
  return email.trimmed().toCaseFolded();
}

} // namespace

LocalMode::LocalMode(Preferences &preferences, QString supportDir, const Clock &clock)
    : m_preferences(preferences), m_supportDir(std::move(supportDir)), m_clock(clock) {}

LocalMode::~LocalMode() {
  close();
}

LocalMode &LocalMode::instance() {
  static LocalMode mode(Preferences::instance(), appSupportDir());
  return mode;
}

QCoro::Task<> LocalMode::init() {
  if (!m_preferences.getBool(kLocalModeKey).value_or(false))
    co_return;
  try {
    co_await open();
  } catch (const std::exception &error) {
    // The user then works against the service until the next sign-in.
    qWarning().noquote() << QStringLiteral("local mode stays off, the replica could not be opened: ") +
                                QString::fromUtf8(error.what());
    // open() may already have stored the replica when it throws, so the half-open state is dropped
    // here.
    close();
  }
}

QCoro::Task<> LocalMode::open(bool ensureOwner) {
  if (active())
    co_return;
  const QString path = replicaPath();
  std::unique_ptr<Replica> replica = co_await openPlatformReplica(path);
  std::optional<QString> ownerId;
  // Without a stored member id the journal is not asked; ownerId stays empty and the replica is
  // kept open as pending, without an API.
  if (ensureOwner && replica->getMeta(MetaKey::ownerMemberId))
    ownerId = co_await ensureOwnerFromJournal(*replica, std::nullopt);
  // Another open finished while this one waited: keep that one.
  if (active())
    co_return;
  m_replica = std::move(replica);
  if (!ensureOwner)
    co_return;
  if (!ownerId) {
    m_bootstrapPending = true;
    co_return;
  }
  m_api = std::make_unique<LocalOstrel>(*m_replica, *ownerId);
  emit ownerReady();
}

QCoro::Task<> LocalMode::openForBootstrap(QString email) {
  if (active()) {
    if (!holdsOtherAccount(email))
      co_return;
    // Never go on in another account's replica: its ops would go out under this sign-in's token.
    close();
  }
  // Must come before replicaPath(), which reads this key; otherwise the previous account's file
  // would be checked and opened.
  m_preferences.setString(kReplicaAccountKey, sanitizeAccountKey(email));
  // If the move throws, the coroutine ends here and the other owner's file is not opened.
  setAsideForeignReplica(replicaPath(), email);
  co_await open(false);
  // Recorded at once, not only when an owner is learned: a later sign-in of another account
  // with the same key then has an e-mail to compare with.
  if (m_replica && !m_replica->getMeta(MetaKey::ownerEmail))
    m_replica->setMeta(MetaKey::ownerEmail, email);
  m_bootstrapPending = true;
}

// A replica with no recorded e-mail counts as not foreign, so openForBootstrap() keeps it open.
bool LocalMode::holdsOtherAccount(const QString &email) const {
  const std::optional<QString> owner = m_replica ? m_replica->getMeta(MetaKey::ownerEmail) : std::nullopt;
  return owner && sameEmailForm(*owner) != sameEmailForm(email);
}

QCoro::Task<> LocalMode::completeBootstrap(std::optional<QString> email) {
  if (!m_replica || m_api)
    co_return;
  // Remembered so that a close, or a close and reopen, during the wait shows up as a different
  // pointer.
  Replica *const replica = m_replica.get();
  const QString resolved = co_await ensureOwnerFromJournal(*replica, std::move(email));
  // The other completion path may have finished, or the replica closed, while this one waited.
  if (m_replica.get() != replica || m_api)
    co_return;
  m_api = std::make_unique<LocalOstrel>(*m_replica,
                                        m_replica->getMeta(MetaKey::ownerMemberId).value_or(resolved));
  m_bootstrapPending = false;
  // Set only once the API exists: if the first fill is cut short before this, the flag is not
  // switched on and init() does not open a half-filled replica because of it.
  m_preferences.setBool(kLocalModeKey, true);
  // Last, so that a listener already sees the completed state.
  emit ownerReady();
}

void LocalMode::abandonBootstrap() {
  close();
  // Without the key, replicaPath() points to the "default" file again.
  m_preferences.remove(kReplicaAccountKey);
}

QCoro::Task<> LocalMode::bootstrapFor(QString email) {
  if (!active() || m_api || m_bootstrapPending)
    co_return;
  co_await ensureOwnerFromJournal(*m_replica, std::move(email));
}

void LocalMode::deactivate() {
  // Taken while the account key is still stored; after its removal the path would name the
  // "default" replica and the wrong files would be deleted.
  const QString path = replicaPath();
  close();
  m_preferences.setBool(kLocalModeKey, false);
  m_preferences.remove(kReplicaAccountKey);
  deleteReplicaFiles(path);
}

void LocalMode::close() {
  // The API works on *m_replica, so it goes before the replica is closed and freed.
  m_api.reset();
  if (m_replica)
    m_replica->close();
  m_replica.reset();
  m_bootstrapPending = false;
}

QString LocalMode::ensureDeviceId() {
  // Cached for deviceId(), which does not read preferences itself; openPlatformReplica() comes
  // through here, so the id is known after an open.
  m_deviceId = ensureDeviceId(m_preferences);
  return *m_deviceId;
}

QString LocalMode::ensureDeviceId(Preferences &preferences) {
  if (const std::optional<QString> stored = preferences.getString(kDeviceIdKey))
    return *stored;
  const QString id = newDeviceId();
  preferences.setString(kDeviceIdKey, id);
  return id;
}

QString LocalMode::deviceId() const {
  if (!m_deviceId)
    throw StateError(QStringLiteral("deviceId недоступен до open()"));
  return *m_deviceId;
}

QString LocalMode::sanitizeAccountKey(const QString &email) {
  QString key = email.trimmed().toLower();
  for (QChar &c : key) {
    if (!isAccountKeyChar(c))
      c = QLatin1Char('_');
  }
  return key;
}

QString LocalMode::replicaPath() const {
  return replicaStoragePath(m_preferences.getString(kReplicaAccountKey));
}

QString LocalMode::replicaStoragePath(const std::optional<QString> &account) const {
  // The qualifier is needed: the member of the same name hides the free function.
  return ostrel::replicaStoragePath(m_supportDir, account);
}

QCoro::Task<std::unique_ptr<Replica>> LocalMode::openPlatformReplica(QString path) {
  // On a first start neither folder nor file exists; the folder is made for the new file, and the
  // backup then finds nothing to copy.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The replica opens once its copy is taken: nothing writes to the file while it is copied.
  co_await backupReplica(path, m_clock);
  std::unique_ptr<Replica> replica = Replica::open(path, ensureDeviceId(), m_clock);
  co_return replica;
}

void LocalMode::setAsideForeignReplica(const QString &path, const QString &email) const {
  const std::optional<QString> owner = storedOwnerEmail(path);
  // No owner is also the answer for a missing or unreadable file, which then stays where it is.
  if (!owner || sameEmailForm(*owner) == sameEmailForm(email))
    return;
  const QString movedTo = moveReplicaToBackups(path, sanitizeAccountKey(*owner), m_clock);
  qInfo().noquote()
      << QStringLiteral("the replica %1 belonged to another account and was moved to %2").arg(path, movedTo);
}

} // namespace ostrel
