import QtQuick
import QtQuick.Controls
import Ostrel.App

// A round icon button of an app bar: a StrokeIcon by its name, and a tool tip when `tip` is
// given.
ToolButton {
    id: button

    property string glyph
    property string tip
    property color iconColor: OstrelThemeColors.theme.appBarForeground

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    contentItem: Item {
        StrokeIcon {
            anchors.centerIn: parent
            name: button.glyph
            size: 20
            color: button.iconColor
        }
    }
    background: Rectangle {
        radius: 20
        color: button.pressed ? OstrelThemeColors.theme.highlight
             : button.hovered ? OstrelThemeColors.theme.hover : "transparent"
    }
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tip
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
