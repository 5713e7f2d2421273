import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task view in the app's dialog frame: the task (ViewTaskWidget over the board's view
// holder) and, over it, the comment thread's sheet, which the holder opens and which tells the
// holder when it has closed.
OstrelAlertDialog {
    id: dialog

    property QtObject holder
    property ViewTaskHolder view
    property Item openerPage
    property string projectKey
    property string taskKey
    property string commentId

    signal answered(var value)

    objectName: "taskViewDialog"
    fixedWidth: true
    topPadding: 16
    bottomPadding: 16
    // While the thread's sheet is shown, Escape and a press outside are the sheet's alone: two
    // popups holding Escape would leave it to neither.
    closePolicy: sheet.visible ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    contentItem: ViewTaskWidget {
        view: dialog.view
        openerPage: dialog.openerPage
    }

    // Once shown: a thread opened at once lies over the dialog.
    onOpened: dialog.view.start()

    Connections {
        target: dialog.view
        function onThreadOpenChanged() {
            if (dialog.view.threadOpen)
                sheet.open();
        }
    }

    CommentSheet {
        id: sheet
        // The dialog is no item: the sheet shows in the overlay the dialog shows in.
        parent: dialog.parent
        taskId: dialog.view.taskId
        projectId: dialog.view.projectId
        viewer: dialog.view.viewer
        routePage: dialog.openerPage
        onCommentCount: (count) => dialog.view.changeTotalComments(count)
        onLink: (path) => dialog.view.openLink(path)
        // At exit the holder may go before the dialog.
        onClosed: if (dialog.view) dialog.view.threadClosed()
    }
}
