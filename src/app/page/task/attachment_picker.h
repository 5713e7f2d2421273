#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

class ScreenHolder;

// A file the user picked: handed on by its path, never read here.
struct PickedFile {
  QString name;
  QString path;
  bool operator==(const PickedFile &) const = default;
};

// The two ways of the pick sheet.
enum class PickSource { gallery, files };

// The system's pickers behind the pick sheet.
class AttachmentPicker {
public:
  virtual ~AttachmentPicker() = default;
  // Several images: the chosen ones, an empty list when none was chosen.
  virtual QCoro::Task<QList<PickedFile>> pickImages() = 0;
  // Several files of any type: none when the dialog is cancelled.
  virtual QCoro::Task<std::optional<QList<PickedFile>>> pickFiles() = 0;
};

// The pickers as Qt Quick file dialogs over the app's window; the gallery is the file dialog
// filtered to images.
class QuickAttachmentPicker : public AttachmentPicker {
public:
  static QuickAttachmentPicker &instance();
  QCoro::Task<QList<PickedFile>> pickImages() override;
  QCoro::Task<std::optional<QList<PickedFile>>> pickFiles() override;
};

// What the pick sheet's way yields while `screen` is shown: the picked files, none when the
// screen has gone or the file dialog was cancelled.
QCoro::Task<std::optional<QList<PickedFile>>>
pickAttachmentFiles(const ScreenHolder *screen, AttachmentPicker &picker, PickSource source);

} // namespace ostrel
