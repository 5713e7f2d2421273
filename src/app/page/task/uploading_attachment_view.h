#pragma once

#include "shared/model/views.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace ostrel {

class Replica;

// One attachment row as the task view, the editor and the comments show it: a stored
// attachment, or a file picked on this device that is still a local draft.
class UploadingAttachmentView {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(bool localDraft MEMBER localDraft)
  Q_PROPERTY(bool uploading READ uploading)

public:
  QString id;
  std::optional<QUrl> downloadUrl;
  QString name;
  bool localDraft = false;
  std::optional<QString> mime;
  std::optional<qint64> size;

  static UploadingAttachmentView from(const AttachmentView &view);
  static UploadingAttachmentView fromLocalDraft(const QString &id, const QString &name);
  AttachmentView toAttachmentView() const;

  // A draft that the service does not serve yet: shown with a spinner, not as a link.
  bool uploading() const { return !downloadUrl && localDraft; }

  bool operator==(const UploadingAttachmentView &) const = default;
};

QList<UploadingAttachmentView> uploadingViewsOf(const QList<AttachmentView> &attachments);

// The rows with every draft whose outbox row (in the replica's attachment outbox) is uploaded
// turned into a plain row with its id and name; none when nothing changed or there is no open
// replica. A draft whose outbox row is gone stays a draft.
std::optional<QList<UploadingAttachmentView>> refreshedDrafts(const QList<UploadingAttachmentView> &rows,
                                                              const Replica *replica);

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::UploadingAttachmentView)
