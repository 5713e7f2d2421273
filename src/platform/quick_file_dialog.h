#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

namespace ostrel {

// The object name of the dialog while it is shown, for tests that answer it.
inline const QString kQuickFileDialogName = QStringLiteral("ostrelFileDialog");

// Shows Qt Quick's file dialog for several existing files over the app's visible QML window and
// waits for the choice: the chosen files' local paths, none when the dialog is cancelled, closes
// with its window, or no QML window is shown. `imagesOnly` filters the list to images.
QCoro::Task<std::optional<QStringList>> chooseFilesInQuickWindow(bool imagesOnly);

} // namespace ostrel
