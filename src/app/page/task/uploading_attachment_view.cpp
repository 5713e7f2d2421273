/*
 * Converts attachments between the stored form and the rows the screens show, and turns local
 * drafts into plain rows once they are uploaded. Converting a row back drops only its draft flag.
 * refreshedDrafts() works on a copy, so the list passed in stays as it was, and a returned list
 * means that at least one row changed.
 */
#include "app/page/task/uploading_attachment_view.h"

#include "shared/replica/replica.h"

namespace ostrel {

UploadingAttachmentView UploadingAttachmentView::from(const AttachmentView &view) {
  UploadingAttachmentView row;
  row.id = view.id;
  row.downloadUrl = view.download_url;
  row.name = view.original_file_name;
  row.mime = view.mime;
  row.size = view.size;
  return row;
}

UploadingAttachmentView UploadingAttachmentView::fromLocalDraft(const QString &id, const QString &name) {
  UploadingAttachmentView row;
  row.id = id;
  row.name = name;
  row.localDraft = true;
  return row;
}

AttachmentView UploadingAttachmentView::toAttachmentView() const {
  return AttachmentView{
      .id = id, .download_url = downloadUrl, .original_file_name = name, .mime = mime, .size = size};
}

QList<UploadingAttachmentView> uploadingViewsOf(const QList<AttachmentView> &attachments) {
  QList<UploadingAttachmentView> rows;
  rows.reserve(attachments.size());
  for (const AttachmentView &attachment : attachments)
    rows.append(UploadingAttachmentView::from(attachment));
  return rows;
}

std::optional<QList<UploadingAttachmentView>> refreshedDrafts(const QList<UploadingAttachmentView> &rows,
                                                              const Replica *replica) {
  if (!replica)
    return std::nullopt;
  QList<UploadingAttachmentView> next = rows;
  bool changed = false;
  for (UploadingAttachmentView &row : next) {
    if (!row.localDraft)
      continue;
    const std::optional<AttachmentOutboxRow> outbox = replica->outboxById(row.id);
    if (outbox && outbox->uploaded) {
      // Only id and name are carried over. With the draft flag off, uploading() turns false even
      // though the row still has no download URL.
      row = UploadingAttachmentView::fromLocalDraft(row.id, row.name);
      row.localDraft = false;
      changed = true;
    }
  }
  if (!changed)
    return std::nullopt;
  return next;
}

} // namespace ostrel
