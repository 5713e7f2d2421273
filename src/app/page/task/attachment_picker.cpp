/*
 * Opens the file dialogs for attachments and hands the choice back as names with paths. The free
 * function picks the dialog by source and drops the result if the screen closed while the user was
 * choosing.
 */
#include "app/page/task/attachment_picker.h"

#include "app/kit/screen_holder.h"
#include "platform/quick_file_dialog.h"

#include <QFileInfo>
#include <QPointer>

namespace ostrel {
namespace {

// The name is the last part of the path, so "/tmp/a.png" becomes "a.png"; the file itself is not
// opened.
QList<PickedFile> pickedOf(const QStringList &paths) {
  QList<PickedFile> files;
  for (const QString &path : paths)
    files.append(PickedFile{QFileInfo(path).fileName(), path});
  return files;
}

} // namespace

QuickAttachmentPicker &QuickAttachmentPicker::instance() {
  static QuickAttachmentPicker picker;
  return picker;
}

// A cancelled dialog becomes an empty list here, while pickFiles keeps it apart as no value.
QCoro::Task<QList<PickedFile>> QuickAttachmentPicker::pickImages() {
  const std::optional<QStringList> paths = co_await chooseFilesInQuickWindow(true);
  co_return pickedOf(paths.value_or(QStringList()));
}

QCoro::Task<std::optional<QList<PickedFile>>> QuickAttachmentPicker::pickFiles() {
  const std::optional<QStringList> paths = co_await chooseFilesInQuickWindow(false);
  if (!paths)
    co_return std::nullopt;
  co_return pickedOf(*paths);
}

QCoro::Task<std::optional<QList<PickedFile>>>
pickAttachmentFiles(const ScreenHolder *screen, AttachmentPicker &picker, PickSource source) {
  // The dialog can stay open longer than the screen lives, so the screen is held weakly and tested
  // again after the wait. The picker is held by reference and has to last until then.
  const QPointer<const ScreenHolder> shown(screen);
  if (!shown || shown->isClosed())
    co_return std::nullopt;
  std::optional<QList<PickedFile>> files;
  if (source == PickSource::gallery)
    files = co_await picker.pickImages();
  else
    files = co_await picker.pickFiles();
  if (!shown || shown->isClosed())
    co_return std::nullopt;
  co_return files;
}

} // namespace ostrel
