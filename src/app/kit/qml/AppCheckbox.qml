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

    // 0 unchecked to 1 checked; only a change of the value animates, a change of the theme
    // recolours the box at once.
    property real checkedness: value ? 1 : 0
    readonly property color fill: Qt.rgba(OstrelThemeColors.accent.r, OstrelThemeColors.accent.g,
                                          OstrelThemeColors.accent.b, checkedness)
    Behavior on checkedness { NumberAnimation { duration: 150 } }

    Rectangle {
        id: box
        anchors.centerIn: parent
        width: 18
        height: 18
        radius: 4
        border.width: 1.6
        border.color: Qt.tint(OstrelThemeColors.textTertiary, root.fill)
        color: root.fill

        AppIcon {
            anchors.centerIn: parent
            name: "check"
            size: 14
            color: "white"
            opacity: root.checkedness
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
