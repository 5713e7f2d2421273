#pragma once

#include "shared/model/attachment_outbox_row.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class LocalOstrel;
class Ostrel;
class Replica;

// An unbound file, and a file in the folder that nothing names, is kept this long.
inline constexpr std::chrono::milliseconds kAttachmentOrphanAge{86'400'000};

// Sends one file to the service under the attachment's id.
class AttachmentUploader {
public:
  virtual ~AttachmentUploader() = default;

  // Sends the content of `file`, read as it goes out. Completes when the service holds it under
  // `id`; throws otherwise.
  virtual QCoro::Task<> upload(QString id, QString name, std::optional<QString> mime, QString file) = 0;
};

// The upload through the REST client: reserve the place under the id, PUT the file, confirm.
class RestAttachmentUploader final : public AttachmentUploader {
public:
  // `rest` must outlive every upload.
  explicit RestAttachmentUploader(Ostrel &rest) : m_rest(rest) {}

  QCoro::Task<> upload(QString id, QString name, std::optional<QString> mime, QString file) override;

private:
  Ostrel &m_rest;
};

// The outbox of the files attached on this device: their bytes in one folder, each named by its
// attachment id, and their rows in the replica's "attachment_outbox". A row is published as an
// attachment of the replica once it is both uploaded and bound to a task, then dropped; its file
// stays as the local copy. The folder also caches downloaded files.
//
// Only an id that is one safe path segment (letters, digits, ".", "-", "_"; not "." or "..")
// names a file: any other id has no local file, and nothing is written, read or deleted for it.
class AttachmentStore : public QObject {
  Q_OBJECT

public:
  // Every reference must outlive the store. "Now" comes from the replica's time source.
  AttachmentStore(QString folder, LocalOstrel &api, Replica &replica, AttachmentUploader &uploader,
                  QObject *parent = nullptr);

  const QString &folder() const { return m_folder; }

  // Copies the file at `source` under a new id, piece by piece and hashing as it goes (the event
  // loop runs between pieces), and records the unbound row. Failures to read or write throw and
  // leave nothing behind.
  QCoro::Task<AttachmentOutboxRow> addUnbound(QString source, std::optional<QString> mime, QString name);
  // Binds the rows with those ids (others are passed over) to the task and, when given, the comment.
  void bind(const QStringList &ids, const QString &taskId,
            const std::optional<QString> &commentId = std::nullopt);
  // Deletes the row and its file.
  void removeUnbound(const QString &id);
  // The path of the attachment's file when the folder holds it as a regular file.
  std::optional<QString> localFile(const QString &id) const;
  // Uploads what is not uploaded and publishes what is uploaded and bound, pass after pass while
  // a pass gets anywhere. A call while a flush runs returns at once. Upload failures leave their
  // rows for the next flush; a database failure ends the flush with it.
  QCoro::Task<> flush();
  // Drops unbound rows older than the orphan age with their files, and files of that age that
  // no row names. Never deletes a folder.
  void cleanupOrphans();

  // Connects `listener` to `changes`, always queued. The connection ends with `context`.
  QMetaObject::Connection subscribeChanges(QObject *context, std::function<void()> listener);

  // An id that names a file in the folder.
  static bool isSafeId(const QString &id);

signals:
  // After every addition, binding, removal, confirmed upload and row dropped by age; listeners
  // read again what they show.
  void changes();

private:
  // False when the upload fails, the file's reading included.
  QCoro::Task<bool> uploadRow(AttachmentOutboxRow row, QString file);
  void publish(const AttachmentOutboxRow &row);
  void removeFile(const QString &id) const;

  QString m_folder;
  LocalOstrel &m_api;
  Replica &m_replica;
  AttachmentUploader &m_uploader;
  bool m_flushing = false;
};

// The attachment's local file, downloaded into the store's folder when missing: written as it
// comes to a temporary file that takes the attachment's name at the end. Download failures reach
// the caller and leave no file.
QCoro::Task<QString> downloadToLocal(AttachmentStore &store, Ostrel &rest, AttachmentView view);
// A new attachment id: a random UUID version 4 in lower case.
QString newAttachmentId();
// The size with Russian units: "1023 Б", "1.0 КБ", "1.0 МБ"; always a point.
QString humanSize(qint64 bytes);
// `name`, or the first "stem (k)ext" for k = 2, 3 … that is not among `usedNames`; the result
// joins them.
QString deduplicateName(QSet<QString> &usedNames, const QString &name);

} // namespace ostrel
