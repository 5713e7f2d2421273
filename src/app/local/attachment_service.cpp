/*
 * Keeps attachments in a store beside the open replica, has them uploaded, and opens them from a
 * private viewer folder. Work goes through store(), which builds the store on demand, starts its
 * periodic clean-up and follows the sync states; closing the replica drops all of that until the
 * next call. add puts a file in the outbox, bind ties rows to a task or comment, and poke starts a
 * flush. open finds or downloads the file and hands the system a copy, or the folder holding it,
 * rather than the stored file.
 */
#include "app/local/attachment_service.h"

#include "app/cloud_ostrel.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "platform/file_opener.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/replica/replica.h"
#include "shared/utils/errors.h"
#include "shared/utils/run_detached.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <exception>
#include <utility>

namespace ostrel {
namespace {

const QString kAttachmentsFolderName = QStringLiteral("attachments");
const QString kFlushWhat = QStringLiteral("attachment flush");
// The system would run these rather than show them.
const QStringList kRunnableSuffixes = {
    QStringLiteral("exe"), QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("com"),
    QStringLiteral("msi"), QStringLiteral("ps1"), QStringLiteral("vbs"), QStringLiteral("js"),
    QStringLiteral("lnk"), QStringLiteral("scr"), QStringLiteral("sh"),  QStringLiteral("desktop")};
const QStringList kReservedDeviceNames = {
    QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
    QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
    QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
    QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
    QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
    QStringLiteral("LPT8"), QStringLiteral("LPT9")};
constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kGroupOrOther = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
constexpr QFile::Permissions kAnyExec = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

bool isReservedDeviceName(const QString &name) {
  // Windows reserves the device names whatever extension follows.
  QString base = name.section(u'.', 0, 0);
  // "nul .txt" gives the base "nul " and, with the space gone, a reserved name; "console.txt"
  // gives "console" and passes.
  while (base.endsWith(u' '))
    base.chop(1);
  return kReservedDeviceNames.contains(base, Qt::CaseInsensitive);
}

// Either sign is enough: the suffix, or an execute bit on the source, which is asked there because
// the copy has its own bits taken away.
bool mayRun(const QString &copyName, const QString &source) {
  return kRunnableSuffixes.contains(QFileInfo(copyName).suffix(), Qt::CaseInsensitive) ||
         (QFileInfo(source).permissions() & kAnyExec);
}

std::optional<QString> registeredMime(const QString &fileName) {
  // MatchExtension goes by the name alone, so the file is not read and its content cannot change
  // the answer.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  // The default type ("application/octet-stream") means the extension has none.
  if (!type.isValid() || type.isDefault())
    return std::nullopt;
  return type.name();
}

} // namespace

QString defaultViewerRoot() {
#ifdef Q_OS_WIN
  return QDir::tempPath();
#else
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : runtime;
#endif
}

AttachmentService::AttachmentService(AttachmentServiceParts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts)) {
  m_cleanup.setInterval(m_parts.cleanupInterval);
  connect(&m_cleanup, &QTimer::timeout, this, &AttachmentService::cleanup);
}

AttachmentService::~AttachmentService() = default;

AttachmentService &AttachmentService::instance() {
  static RestAttachmentUploader uploader(cloudOstrel());
  // Owned by the application, so that it goes before the replica and the client it uses.
  static AttachmentService *const service = new AttachmentService(
      AttachmentServiceParts{
          .localMode = LocalMode::instance(),
          .rest = cloudOstrel(),
          .uploader = uploader,
          .sync = SyncService::instance(),
          .opener = FileOpener::instance(),
      },
      QCoreApplication::instance());
  return *service;
}

AttachmentStore *AttachmentService::store() {
  if (m_store)
    return m_store.get();
  Replica *replica = m_parts.localMode.replica();
  LocalOstrel *api = m_parts.localMode.api();
  if (!replica || !api || !replica->isOpen())
    return nullptr;
  const QString folder = QFileInfo(replica->path()).absolutePath() + u'/' + kAttachmentsFolderName;
  // m_store is set before the calls below: cleanup does nothing without it, and a poke from the
  // state subscription would otherwise build a second store.
  m_store = std::make_unique<AttachmentStore>(folder, *api, *replica, m_parts.uploader);
  // Direct: the store must be gone before the replica it holds is.
  m_replicaClosed = connect(replica, &Replica::closed, this, &AttachmentService::dropStore);
  runDetached(m_store->flush(), kFlushWhat);
  cleanup();
  m_cleanup.start();
  QObject::disconnect(m_states);
  m_states = m_parts.sync.subscribeStates(this, [this](const SyncState &state) {
    if (state.phase == SyncPhase::idle || state.phase == SyncPhase::backingOff)
      poke();
  });
  return m_store.get();
}

void AttachmentService::dropStore() {
  // The timer and the subscriptions end with the store; with m_store null, the next store() call
  // starts over with whichever replica is open then.
  m_cleanup.stop();
  QObject::disconnect(m_states);
  QObject::disconnect(m_replicaClosed);
  m_store.reset();
}

void AttachmentService::cleanup() {
  if (!m_store)
    return;
  // A failed pass is only skipped: the next one may well succeed.
  try {
    // Also reached from a timer, where an exception must not leave the slot and enter Qt's event
    // loop.
    m_store->cleanupOrphans();
  } catch (const std::exception &e) {
    qWarning().noquote() << QStringLiteral("attachment clean-up failed: ") + QString::fromUtf8(e.what());
  }
}

QCoro::Task<std::optional<AttachmentOutboxRow>> AttachmentService::add(QString path) {
  AttachmentStore *attachments = store();
  if (!attachments)
    co_return std::nullopt;
  const QString name = QFileInfo(path).fileName();
  const std::optional<QString> mime = registeredMime(name);
  // After the wait the service may be gone; the row is returned all the same, and only the flush
  // is left out.
  const QPointer<AttachmentService> self(this);
  QCoro::Task<AttachmentOutboxRow> adding = attachments->addUnbound(path, mime, name);
  AttachmentOutboxRow row = co_await std::move(adding);
  if (self)
    poke();
  co_return row;
}

void AttachmentService::bindTask(const QList<AttachmentView> &attachments, const QString &taskId) {
  bind(attachments, taskId, std::nullopt);
}

void AttachmentService::bindComment(const QList<AttachmentView> &attachments, const QString &commentId,
                                    const QString &taskId) {
  bind(attachments, taskId, commentId);
}

// Common end of bindTask, which passes no comment id, and bindComment. An empty list returns
// before store(), so it builds nothing and starts no flush.
void AttachmentService::bind(const QList<AttachmentView> &attachments, const QString &taskId,
                             const std::optional<QString> &commentId) {
  if (attachments.isEmpty())
    return;
  AttachmentStore *attachmentStore = store();
  if (!attachmentStore)
    return;
  QStringList ids;
  for (const AttachmentView &attachment : attachments)
    ids.append(attachment.id);
  // Published ones are no longer in the outbox and match no row.
  attachmentStore->bind(ids, taskId, commentId);
  poke();
}

// Deletes the task's attachments that are not in keptIds. With rows a, b and c, where b is already
// deleted and a is kept, c alone goes: first through the API, then through the store's
// removeUnbound. An empty keptIds clears the task.
void AttachmentService::unlistFromTask(const QString &taskId, const QSet<QString> &keptIds) {
  Replica *replica = m_parts.localMode.replica();
  if (!replica || !replica->isOpen())
    return;
  AttachmentStore *attachmentStore = store();
  if (!attachmentStore)
    return;
  LocalOstrel *api = m_parts.localMode.api();
  if (!api)
    return;
  for (const AttachmentRow &attachment : replica->taskAttachments(taskId)) {
    if (attachment.deleted || keptIds.contains(attachment.id))
      continue;
    api->deleteAttachment(attachment.id);
    attachmentStore->removeUnbound(attachment.id);
  }
}

void AttachmentService::poke() {
  if (AttachmentStore *attachmentStore = store())
    runDetached(attachmentStore->flush(), kFlushWhat);
}

// Prefers the local file and downloads only without one. The order of the steps on the copy
// matters: its place is checked, an older copy removed, the new one written and made private, and
// only then is anything opened. A step that fails throws before that point.
QCoro::Task<> AttachmentService::open(AttachmentView view) {
  AttachmentStore *attachmentStore = store();
  if (!attachmentStore)
    co_return;
  QString source;
  if (const std::optional<QString> local = attachmentStore->localFile(view.id)) {
    source = *local;
  } else {
    // The download may outlast the service, and the code after it uses the service's members.
    const QPointer<AttachmentService> self(this);
    QCoro::Task<QString> downloading = downloadToLocal(*attachmentStore, m_parts.rest, view);
    source = co_await std::move(downloading);
    if (!self)
      co_return;
  }

  const QString folder = viewerFolder();
  const QString copy = folder + u'/' + viewerFileName(view.original_file_name, view.id);
  // viewerFileName gives back the id as it is when the name is unusable, so the final path is
  // checked rather than the name.
  if (QFileInfo(copy).absolutePath() != folder)
    throw OstrelError(QStringLiteral("The viewer copy %1 would lie outside %2").arg(copy, folder));
  const QFileInfo existing(copy);
  // isSymLink is asked separately because exists() follows the link and gives false for a dangling
  // one.
  if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
    throw OstrelError(QStringLiteral("%1 is not a regular file; it is left as it is").arg(copy));
  // QFile::copy does not overwrite, so an older copy has to go first; attachments of the same name
  // share one place, and the last opened takes it.
  if (existing.exists() && !QFile::remove(copy))
    throw OstrelError(QStringLiteral("Could not replace the viewer copy %1").arg(copy));
  if (!QFile::copy(source, copy))
    throw OstrelError(QStringLiteral("Could not copy %1 to %2").arg(source, copy));
  // The copy would keep the source's permissions.
  if (!QFile::setPermissions(copy, kOwnerOnlyFile))
    throw OstrelError(QStringLiteral("Could not make the viewer copy %1 private").arg(copy));
  // Never run what another member sent: show where it lies instead.
  m_parts.opener.open(mayRun(copy, source) ? folder : copy);
}

QString AttachmentService::viewerFolder() const {
  const QString path = QFileInfo(QDir(m_parts.viewerRoot).filePath(kViewerFolderName)).absoluteFilePath();
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) {
    if (!QDir().mkpath(m_parts.viewerRoot))
      throw OstrelError(QStringLiteral("Could not create the folder %1").arg(m_parts.viewerRoot));
    // Failing when something made it meanwhile is fine: it is checked below.
    QDir().mkdir(path, kOwnerOnlyFolder);
    // QFileInfo caches what it read; without the refresh the new folder would still count as
    // missing.
    info.refresh();
  }
  if (info.isSymLink() || !info.isDir())
    throw OstrelError(QStringLiteral("%1 is not a folder of its own; nothing is opened from it").arg(path));
#ifdef Q_OS_UNIX
  // The mode bits do not tell whose folder it is, and an owner other than this user could change
  // them again later.
  if (info.ownerId() != ::geteuid())
    throw OstrelError(QStringLiteral("%1 belongs to another user; nothing is opened from it").arg(path));
#endif
  // A folder at 0755 is brought to 0700 here, and one already at 0700 is left alone.
  if ((info.permissions() & kGroupOrOther) && !QFile::setPermissions(path, kOwnerOnlyFolder))
    throw OstrelError(QStringLiteral("Could not make %1 private").arg(path));
  return path;
}

// "a/b:c.txt" becomes "a_b_c.txt", and "draft. ." loses its tail and becomes "draft". "..." ends
// up empty and "con.txt" is reserved, so both give the id.
QString AttachmentService::viewerFileName(const QString &name, const QString &id) {
  QString safe;
  safe.reserve(name.size());
  for (const QChar c : name) {
    const bool replaced = c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control;
    safe.append(replaced ? QChar(u'_') : c);
  }
  // Windows drops dots and spaces at the end of a name, so a name kept with them would not match
  // the file made.
  while (safe.endsWith(u'.') || safe.endsWith(u' '))
    safe.chop(1);
  if (safe.isEmpty() || isReservedDeviceName(safe))
    return id;
  return safe;
}

} // namespace ostrel
