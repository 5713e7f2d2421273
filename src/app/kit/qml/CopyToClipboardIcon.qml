import QtQuick
import QtQuick.Controls
import Ostrel.App

// An icon without padding that puts `copyText` on the clipboard and says so.
Item {
    id: root

    property string iconName: "copy"
    property real iconSize: 18
    property color iconColor: OstrelThemeColors.textSecondary
    property string copyText

    implicitWidth: iconSize
    implicitHeight: iconSize

    AppIcon {
        anchors.fill: parent
        name: root.iconName
        color: area.containsMouse ? OstrelThemeColors.textStrong : root.iconColor
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: AppOverlay.copyToClipboard(root.copyText)
    }
}
