import QtQuick
import QtQuick.Dialogs

// Several existing files; the caller hears accepted or rejected and reads selectedFiles.
FileDialog {
    fileMode: FileDialog.OpenFiles
}
