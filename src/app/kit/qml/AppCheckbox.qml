import QtQuick
import QtQuick.Controls
import Ostrel.App

// A checkbox that shows `value`; a tap asks `changeHandler` for the opposite value (the box
// changes when its owner gives it the new one). Without a handler it is read-only.
Item {
    id: root

    property bool value: false
    property var changeHandler: null

    implicitWidth: 22
    implicitHeight: 22

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: tap.containsMouse && root.changeHandler ? OstrelThemeColors.theme.hover : "transparent"
    }

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: 18
        height: 18
        radius: 4
        border.width: 1.6
        border.color: root.value ? OstrelThemeColors.accent : OstrelThemeColors.textTertiary
        color: root.value ? OstrelThemeColors.accent : "transparent"
        Behavior on color { ColorAnimation { duration: 150 } }
        Behavior on border.color { ColorAnimation { duration: 150 } }

        AppIcon {
            anchors.centerIn: parent
            name: "check"
            size: 14
            color: "white"
            opacity: root.value ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
        }
    }

    MouseArea {
        id: tap
        anchors.fill: parent
        enabled: root.changeHandler !== null
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.changeHandler(!root.value)
    }
}
