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
//
// For now the sheet holds only a note in place of the thread.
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
    interactive: false
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 640) : 640
    x: parent ? (parent.width - width) / 2 : 0
    height: parent ? Math.round(parent.height * 0.7) : 400

    background: Rectangle {
        radius: 15
        color: OstrelThemeColors.theme.dialogBackground
        border.width: OstrelThemeColors.dark ? 1 : 0
        border.color: OstrelThemeColors.lineColor
    }

    contentItem: Item {
        Label {
            anchors.centerIn: parent
            text: AppLocalizations.ru ? "Комментарии" : "Comments"
            color: OstrelThemeColors.textSecondary
            font.pixelSize: 15
        }
    }
}
