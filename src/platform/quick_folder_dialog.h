#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace ostrel {

// The object name of the dialog while it is shown, for tests that answer it.
inline const QString kQuickFolderDialogName = QStringLiteral("ostrelFolderDialog");

// Shows Qt Quick's folder dialog over the app's visible QML window and waits for the choice: the
// chosen folder's local path, none when the dialog is cancelled, closes with its window, or no
// QML window is shown.
QCoro::Task<std::optional<QString>> chooseFolderInQuickWindow();

} // namespace ostrel
