#pragma once

#include "shared/attachments/attachment_store.h"
#include "shared/model/attachment_outbox_row.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class FileOpener;
class LocalMode;
class Ostrel;
class SyncService;

// How often orphaned outbox rows and stray files are cleaned up.
inline constexpr std::chrono::milliseconds kAttachmentCleanupInterval{3'600'000};
// The folder of the copies handed to the viewer, inside the viewer root.
inline const QString kViewerFolderName = QStringLiteral("ostrel-open");

// The per-user place for the viewer folder: the runtime folder (else the cache) on Linux, the
// user's temporary folder on Windows.
QString defaultViewerRoot();

// What the service works with; every reference must outlive it.
struct AttachmentServiceParts {
  LocalMode &localMode;
  // Downloads missing files.
  Ostrel &rest;
  AttachmentUploader &uploader;
  // Settled sweeps and back-offs retry the uploads.
  SyncService &sync;
  FileOpener &opener;
  QString viewerRoot = defaultViewerRoot();
  std::chrono::milliseconds cleanupInterval = kAttachmentCleanupInterval;
};

// The app's entry to the attachment outbox of the open replica: it makes the replica's store,
// keeps uploads moving (after each addition and binding and whenever the sync settles or backs
// off), cleans up every hour, binds picked files when their task or comment is saved, withdraws
// files the editor dropped and opens files with the system's program for them. The store goes
// when its replica closes; the next replica gets a new one. One process-wide instance in the
// app; tests make their own.
class AttachmentService : public QObject {
  Q_OBJECT

public:
  explicit AttachmentService(AttachmentServiceParts parts, QObject *parent = nullptr);
  ~AttachmentService() override;

  // The app's instance, over the app's local mode, REST client, sync service and opener.
  static AttachmentService &instance();

  // The open replica's store, made at the first call that finds a replica and its data API;
  // null while either is missing.
  AttachmentStore *store();
  // Puts the file at `path` into the outbox unbound; none without a store. Failures to read or
  // store the file reach the caller.
  QCoro::Task<std::optional<AttachmentOutboxRow>> add(QString path);
  // Bind the listed attachments that are still in the outbox, then flush.
  void bindTask(const QList<AttachmentView> &attachments, const QString &taskId);
  void bindComment(const QList<AttachmentView> &attachments, const QString &commentId, const QString &taskId);
  // Withdraws the task's own live attachments whose ids are not kept: tombstone, outbox row and file.
  void unlistFromTask(const QString &taskId, const QSet<QString> &keptIds);
  // Hands a private copy of the attachment (downloaded first when missing) to the system's
  // program for its type; a file that could run opens its folder instead.
  QCoro::Task<> open(AttachmentView view);
  // Starts a flush of the store, when there is one; never waits for it.
  void poke();

  // The name of the viewer copy: "/" and "\" become "_" as do control characters and ":";
  // trailing points and spaces go; an empty, ".", ".." or reserved device name becomes `id`.
  static QString viewerFileName(const QString &name, const QString &id);

private:
  void bind(const QList<AttachmentView> &attachments, const QString &taskId,
            const std::optional<QString> &commentId);
  void dropStore();
  void cleanup();
  // The owner-only viewer folder, made when missing; throws when it is a link or not the user's.
  QString viewerFolder() const;

  AttachmentServiceParts m_parts;
  std::unique_ptr<AttachmentStore> m_store;
  QTimer m_cleanup;
  QMetaObject::Connection m_states;
  QMetaObject::Connection m_replicaClosed;
};

} // namespace ostrel
