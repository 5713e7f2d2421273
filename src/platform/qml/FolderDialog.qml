import QtQuick
import QtQuick.Dialogs

// The dialog reports both outcomes through one signal, so one awaiter hears either.
FolderDialog {
    signal finished(url folder)
    onAccepted: finished(selectedFolder)
    onRejected: finished("")
}
