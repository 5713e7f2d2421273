import QtQuick
import QtQuick.Controls
import Ostrel.App

// Unread comments as an accent pill, else the comment count as a grey pill, else a dot for a
// never-opened card, else nothing.
Item {
    id: root

    property int unread: 0
    property bool dot: false
    property int total: 0
    readonly property string look: unread > 0 ? "unread" : total >= 1 ? "total" : dot ? "dot" : "none"

    implicitWidth: look === "dot" ? 10 : look === "none" ? 0 : pill.width
    implicitHeight: look === "dot" ? 10 : look === "none" ? 0 : pill.height

    Rectangle {
        id: pill
        objectName: "unreadPill"
        visible: root.look === "unread" || root.look === "total"
        width: Math.max(count.implicitWidth + 10, height)
        height: count.implicitHeight + 4
        radius: 9
        color: root.look === "unread" ? OstrelThemeColors.accent : "#8E8E93"

        Label {
            id: count
            anchors.centerIn: parent
            text: root.look === "unread" ? root.unread : root.total
            color: "white"
            font.pixelSize: 10
            font.weight: Font.Bold
        }
    }

    Rectangle {
        objectName: "unreadDot"
        visible: root.look === "dot"
        width: 10
        height: 10
        radius: 5
        color: OstrelThemeColors.accent
    }
}
