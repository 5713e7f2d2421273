import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task's comment thread as a modal bottom sheet over the task view. The view opens it
// (open()) and hears `closed` however it closes; the sheet reports the thread's comment count
// (`commentCount`) and the links tapped in it (`link`).
//
// Given by the task view:
//   taskId, projectId - the task whose comments it shows;
//   viewer            - the signed-in member: {id, email, name, ownerId, displayName};
//   routePage         - the page that opened the task view, for selection and dialogs.
Drawer {
    id: sheet

    property string taskId
    property string projectId
    property var viewer: ({})
    property Item routePage

    signal commentCount(int count)
    signal link(string path)

    objectName: "commentSheet"
    focus: true
    edge: Qt.BottomEdge
    modal: true
    // A drawer that does not follow swipes ignores Escape as well; no drag from the window's
    // edge opens it.
    interactive: true
    dragMargin: 0
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 640) : 640
    x: parent ? (parent.width - width) / 2 : 0
    // Collapsed as tall as the thread asks (at most 92 % of the window), expanded all of it.
    height: thread.item ? thread.item.implicitHeight : 400

    background: Rectangle {
        radius: thread.item && thread.item.expanded ? 0 : 15
        color: OstrelThemeColors.theme.dialogBackground
        border.width: OstrelThemeColors.dark ? 1 : 0
        border.color: OstrelThemeColors.lineColor

        // Over the task view the overlay hands a press on the dimming to the view, which holds
        // it while the sheet is shown, so the sheet's close policy never hears it. A press on
        // the sheet's own item does reach the sheet: this area spans the window behind the
        // sheet's content and closes the sheet on a press beside it, as Escape does.
        MouseArea {
            objectName: "commentSheetOutside"
            x: -sheet.x
            y: -sheet.y
            width: sheet.parent ? sheet.parent.width : 0
            height: sheet.parent ? sheet.parent.height : 0
            onPressed: (mouse) => {
                const inside = mouse.x >= sheet.x && mouse.x < sheet.x + sheet.width
                            && mouse.y >= sheet.y && mouse.y < sheet.y + sheet.height;
                if (inside)
                    mouse.accepted = false;
                else
                    sheet.close();
            }
        }
    }

    Overlay.modal: SheetDimming {}

    // The thread lives while the sheet is shown: each opening loads it anew, and closing it
    // keeps the typed draft.
    contentItem: Loader {
        id: thread
        active: sheet.visible
        sourceComponent: CommentListWidget {
            taskId: sheet.taskId
            projectId: sheet.projectId
            viewer: sheet.viewer
            openerPage: sheet.routePage
            screenHeight: sheet.parent ? sheet.parent.height : 800
            onLink: (path) => sheet.link(path)
            onCountChanged: (count) => sheet.commentCount(count)
        }
    }
}
