/*
 * Keeps attachment files in one folder and, beside them, outbox rows in the replica that track
 * each file until it is published. addUnbound copies and hashes a file, then inserts its row; bind
 * gives the row a task; flush uploads the files, publishes the bound rows and deletes them.
 * cleanupOrphans clears what was left behind, and downloadToLocal fills the same folder from the
 * service. The store may be destroyed while a coroutine waits, so each one that still needs it
 * afterwards tests a QPointer first.
 */
#include "shared/attachments/attachment_store.h"

#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/replica/replica.h"
#include "shared/utils/errors.h"
#include "shared/utils/sha256.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <utility>

namespace ostrel {
namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;

bool isSafeIdChar(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'-' || c == u'_';
}

QString filePath(const QString &folder, const QString &id) {
  return folder + u'/' + id;
}

// isFile() follows links, so a link to a file needs its own test.
bool isRegularFile(const QFileInfo &info) {
  return info.isFile() && !info.isSymLink();
}

// A large file is copied in pieces of this size, one per turn of the event loop.
constexpr qint64 kCopyChunk = 1024 * 1024;

QString readFailure(const QString &path, const QFileDevice &file) {
  return QStringLiteral("Could not read the file %1: %2").arg(path, file.errorString());
}

QString writeFailure(const QFileDevice &file) {
  return QStringLiteral("Could not write the attachment file %1: %2")
      .arg(file.fileName(), file.errorString());
}

// The attachment's file, written through a temporary file that commit() syncs to disk and renames
// into place; dropped unless committed.
std::unique_ptr<QSaveFile> openForSaving(const QString &folder, const QString &id) {
  if (!AttachmentStore::isSafeId(id))
    throw OstrelError(QStringLiteral("The attachment id \"%1\" cannot name a file").arg(id));
  if (!QDir().mkpath(folder))
    throw OstrelError(QStringLiteral("Could not create the attachments folder %1").arg(folder));
  const QString path = filePath(folder, id);
  // A save through a link would land on its target.
  const QFileInfo existing(path);
  if (existing.isSymLink() || (existing.exists() && !existing.isFile()))
    throw OstrelError(QStringLiteral("%1 is not a regular file; it is left as it is").arg(path));
  auto file = std::make_unique<QSaveFile>(path);
  if (!file->open(QIODevice::WriteOnly))
    throw OstrelError(writeFailure(*file));
  return file;
}

} // namespace

// Three calls in a fixed order: reserve a place, send the bytes, confirm. A throw ends the upload
// there, so a file whose sending failed is not confirmed. The confirmation uses the id that came
// back with the place, not the one passed in.
QCoro::Task<> RestAttachmentUploader::upload(QString id, QString name, std::optional<QString> mime,
                                             QString file) {
  // The uploader may go while a call is under way; the client stays.
  Ostrel &rest = m_rest;
  const std::optional<QString> fileId = id;
  QCoro::Task<UploadFilePlace> reserving = rest.getUploadFileUrl(name, fileId);
  const UploadFilePlace place = co_await std::move(reserving);
  const QString placeId = place.id;
  QCoro::Task<> sending = rest.upload(place, file, mime);
  co_await std::move(sending);
  QCoro::Task<AttachmentView> confirming = rest.fileUploaded(placeId);
  co_await std::move(confirming);
}

AttachmentStore::AttachmentStore(QString folder, LocalOstrel &api, Replica &replica,
                                 AttachmentUploader &uploader, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_api(api), m_replica(replica), m_uploader(uploader) {}

bool AttachmentStore::isSafeId(const QString &id) {
  // Points are allowed characters, so these two folder names need their own test; all_of is true
  // for an empty id.
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
    return false;
  return std::all_of(id.cbegin(), id.cend(), isSafeIdChar);
}

QCoro::Task<AttachmentOutboxRow> AttachmentStore::addUnbound(QString source, std::optional<QString> mime,
                                                             QString name) {
  const QPointer<AttachmentStore> self(this);
  AttachmentOutboxRow row;
  row.id = newAttachmentId();
  QFile input(source);
  if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    throw OstrelError(readFailure(source, input));
  const std::unique_ptr<QSaveFile> output = openForSaving(m_folder, row.id);
  Sha256 hash;
  QByteArray chunk(kCopyChunk, Qt::Uninitialized);
  row.size = 0;
  // Zero is the end of the file, a negative count an error. A file of 2.5 MiB typically takes
  // reads of 1, 1 and 0.5 MiB, then a zero, and `row.size` ends at 2621440.
  for (qint64 read = 0; (read = input.read(chunk.data(), kCopyChunk)) != 0;) {
    if (read < 0)
      throw OstrelError(readFailure(source, input));
    hash.addData(QByteArrayView(chunk.constData(), read));
    if (output->write(chunk.constData(), read) != read)
      throw OstrelError(writeFailure(*output));
    row.size += read;
    // Lets the event loop run between pieces. The store may be destroyed meanwhile, so no member
    // is used before `self` is tested; the throw drops the uncommitted file.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
      throw OstrelError(QStringLiteral("The attachment store closed while %1 was being added").arg(source));
  }
  if (!output->commit())
    throw OstrelError(writeFailure(*output));
  row.name = std::move(name);
  row.mime = std::move(mime);
  row.sha256 = hash.hexResult();
  row.createdAt = m_replica.timeSource().nowMs();
  // Inserted only after the commit, so the outbox does not name a file that is still being copied.
  m_replica.outboxInsert(row);
  emit changes();
  co_return row;
}

void AttachmentStore::bind(const QStringList &ids, const QString &taskId,
                           const std::optional<QString> &commentId) {
  m_replica.outboxBind(ids, taskId, commentId);
  emit changes();
}

void AttachmentStore::removeUnbound(const QString &id) {
  m_replica.outboxDelete(id);
  removeFile(id);
  emit changes();
}

std::optional<QString> AttachmentStore::localFile(const QString &id) const {
  if (!isSafeId(id))
    return std::nullopt;
  const QString path = filePath(m_folder, id);
  if (!isRegularFile(QFileInfo(path)))
    return std::nullopt;
  return path;
}

void AttachmentStore::removeFile(const QString &id) const {
  if (const std::optional<QString> path = localFile(id))
    QFile::remove(*path);
}

QCoro::Task<> AttachmentStore::flush() {
  // A second call returns at once and does not wait for the running flush.
  if (m_flushing)
    co_return;
  m_flushing = true;
  // The store goes with its replica (sign-out) while an upload may still be waited for.
  const QPointer<AttachmentStore> self(this);
  try {
    // Passes repeat until one neither uploads nor publishes. A single bound row takes two: the
    // first uploads and publishes it, the second finds nothing to do. A failed upload is no
    // progress, so it cannot keep the loop going by itself, but it is tried again when another row
    // causes a new pass.
    bool progress = true;
    while (progress) {
      progress = false;
      for (const AttachmentOutboxRow &row : m_replica.outboxAll()) {
        const std::optional<QString> file = localFile(row.id);
        if (!file) {
          m_replica.outboxDelete(row.id);
          continue;
        }
        if (!row.uploaded) {
          QCoro::Task<bool> uploading = uploadRow(row, *file);
          const bool uploaded = co_await std::move(uploading);
          if (!self)
            co_return;
          if (!uploaded)
            continue;
          m_replica.outboxMarkUploaded(row.id);
          emit changes();
          progress = true;
        }
        // A binding made while the upload was under way shows here.
        const std::optional<AttachmentOutboxRow> current = m_replica.outboxById(row.id);
        // An uploaded row without a task keeps its mark and waits; bind() does not flush, so a
        // later pass or flush publishes it.
        if (!current || !current->taskId)
          continue;
        publish(*current);
        progress = true;
      }
    }
  } catch (...) {
    // The flag must be cleared, or later flushes would all return at once; when the store is gone
    // there is no flag to write.
    if (self)
      m_flushing = false;
    throw;
  }
  m_flushing = false;
}

QCoro::Task<bool> AttachmentStore::uploadRow(AttachmentOutboxRow row, QString file) {
  AttachmentUploader &uploader = m_uploader;
  try {
    QCoro::Task<> uploading = uploader.upload(row.id, row.name, row.mime, file);
    co_await std::move(uploading);
  } catch (...) {
    // Any failure (no network, the service, the file) is retried at the next flush.
    co_return false;
  }
  co_return true;
}

// `taskId` must be set. The row is deleted last: if attaching throws, it stays, marked as
// uploaded, and the next flush only has to publish it. The local file is kept.
void AttachmentStore::publish(const AttachmentOutboxRow &row) {
  m_api.attachUploaded(row.id, *row.taskId, row.commentId, row.name, row.mime, row.size, row.sha256);
  m_replica.outboxDelete(row.id);
}

void AttachmentStore::cleanupOrphans() {
  const qint64 now = m_replica.timeSource().nowMs();
  // Both sweeps keep what is exactly at the age limit. With an age of 1000 ms and now at 5000,
  // something from 3999 goes and something from 4000 stays.
  const qint64 cutoff = now - kAttachmentOrphanAge.count();
  for (const AttachmentOutboxRow &row : m_replica.outboxAll()) {
    if (row.taskId || row.commentId || row.createdAt >= cutoff)
      continue;
    m_replica.outboxDelete(row.id);
    removeFile(row.id);
    emit changes();
  }
  const QDir folder(m_folder);
  if (!folder.exists())
    return;
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo &entry : entries) {
    if (!isRegularFile(entry))
      continue;
    const QString id = entry.fileName();
    if (m_replica.outboxById(id) || m_replica.attachment(id))
      continue;
    // A young file may belong to an addUnbound or a download still under way, which has no row
    // yet, so it is left until it is old enough.
    if (now - entry.lastModified().toMSecsSinceEpoch() > kAttachmentOrphanAge.count())
      QFile::remove(entry.filePath());
  }
}

QMetaObject::Connection AttachmentStore::subscribeChanges(QObject *context, std::function<void()> listener) {
  // Queued, so the listener runs from the event loop and not inside the store method that emits;
  // the connection ends with `context`.
  return connect(this, &AttachmentStore::changes, context, std::move(listener), Qt::QueuedConnection);
}

// An unsafe id has no local file and then makes openForSaving throw, before any download is
// requested.
QCoro::Task<QString> downloadToLocal(AttachmentStore &store, Ostrel &rest, AttachmentView view) {
  if (std::optional<QString> file = store.localFile(view.id))
    co_return *file;
  const QPointer<AttachmentStore> guard(&store);
  const QString folder = store.folder();
  // The file takes its name only once it has all come: a failed download leaves none.
  const std::unique_ptr<QSaveFile> file = openForSaving(folder, view.id);
  QCoro::Task<> downloading = rest.downloadFile(view.id, *file);
  co_await std::move(downloading);
  if (!guard)
    throw OstrelError(QStringLiteral("The attachment store closed while %1 was downloading").arg(view.id));
  if (!file->commit())
    throw OstrelError(writeFailure(*file));
  co_return filePath(folder, view.id);
}

QString newAttachmentId() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  QByteArray bytes(reinterpret_cast<const char *>(words.data()), 16);
  // Sets the UUID version, 4, in the high half of byte 6 and the variant, binary 10, at the top of
  // byte 8: 0xAB becomes 0x4B here, 0xFF becomes 0xBF below.
  bytes[6] = char((bytes[6] & 0x0F) | 0x40);
  bytes[8] = char((bytes[8] & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(bytes.toHex());
  return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' +
         hex.mid(20, 12);
}

QString humanSize(qint64 bytes) {
  // QString::number ignores the locale: always a point.
  if (bytes < kKiB)
    return QString::number(bytes) + QStringLiteral(" Б");
  // 1536 bytes give "1.5 КБ"; one byte less than a MiB rounds up to "1024.0 КБ".
  if (bytes < kMiB)
    return QString::number(double(bytes) / double(kKiB), 'f', 1) + QStringLiteral(" КБ");
  return QString::number(double(bytes) / double(kMiB), 'f', 1) + QStringLiteral(" МБ");
}

QString deduplicateName(QSet<QString> &usedNames, const QString &name) {
  if (!usedNames.contains(name)) {
    usedNames.insert(name);
    return name;
  }
  // A point that only leads the name (".env") starts no extension.
  const qsizetype dot = name.lastIndexOf(u'.');
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz", and ".env" becomes
  // ".env (2)".
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  // Ends because `usedNames` is finite. The name returned is recorded too, so a third "a.txt"
  // finds "a (2).txt" taken and gets "a (3).txt".
  for (int k = 2;; ++k) {
    const QString candidate = stem + QStringLiteral(" (") + QString::number(k) + u')' + extension;
    if (!usedNames.contains(candidate)) {
      usedNames.insert(candidate);
      return candidate;
    }
  }
}

} // namespace ostrel
