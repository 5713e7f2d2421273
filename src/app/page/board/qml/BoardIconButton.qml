import QtQuick
import QtQuick.Controls
import Ostrel.App

// An icon button of the board's bar, with an optional unread count over its top right corner.
AbstractButton {
    id: button

    property string iconName
    property int unread: 0

    width: 40
    height: 40
    hoverEnabled: true
    contentItem: Item {
        StrokeIcon {
            anchors.centerIn: parent
            name: button.iconName
            size: 22
            color: OstrelThemeColors.theme.appBarForeground
        }
        UnreadBadge {
            objectName: "archiveUnread"
            anchors.right: parent.right
            anchors.top: parent.top
            unread: button.unread
        }
    }
    background: Rectangle {
        radius: 20
        color: OstrelThemeColors.accent
        opacity: button.down ? 0.12 : button.hovered ? 0.06 : 0
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
