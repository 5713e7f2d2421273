import QtQuick
import QtQuick.Controls
import Ostrel.App

// "Архивировать" / "Archive": a drop here closes the card, keeping its performer; a press
// archives every solved task after a confirmation. Bordered while any card is dragged, filled
// while one hovers over it.
DropArea {
    id: target

    property BoardHolder holder
    property bool hovering: false

    objectName: "archiveDrop"
    keys: ["task"]
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    onEntered: (drag) => hovering = true
    onExited: hovering = false
    onDropped: (drop) => {
        hovering = false;
        Qt.callLater(target.holder.dropOnArchive, drop.source.taskId);
    }

    Button {
        id: button
        objectName: "archiveButton"
        anchors.fill: parent
        implicitWidth: Math.max(140, label.implicitWidth + 32)
        implicitHeight: 44
        hoverEnabled: true
        onClicked: target.holder.askArchiveAll()
        contentItem: Label {
            id: label
            text: AppLocalizations.ru ? "Архивировать" : "Archive"
            font.pixelSize: 15
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: target.hovering ? "white" : OstrelThemeColors.theme.raisedButtonForeground
        }
        // Raised: a soft shadow below, a little deeper under the pointer.
        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: button.hovered ? 3 : 2
                anchors.bottomMargin: button.hovered ? -3 : -2
                radius: 8
                color: OstrelThemeColors.panelShadow
            }
            Rectangle {
                objectName: "archiveButtonFace"
                anchors.fill: parent
                radius: 8
                color: target.hovering ? OstrelThemeColors.accent : OstrelThemeColors.theme.raisedButtonBackground
                border.width: target.holder && target.holder.dragging ? 2 : 0
                border.color: OstrelThemeColors.accent
                opacity: button.down ? 0.85 : 1
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
