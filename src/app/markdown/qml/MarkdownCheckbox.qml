import QtQuick
import QtQuick.Controls
import Ostrel.App

// A task-list checkbox of a Markdown text: a small box that fits a line of text.
CheckBox {
    id: box

    padding: 0
    spacing: 0
    implicitWidth: 16
    implicitHeight: 16

    indicator: Rectangle {
        width: 16
        height: 16
        radius: 3
        color: box.checked ? (box.enabled ? OstrelThemeColors.accent : OstrelThemeColors.textDisabled) : "transparent"
        border.width: box.checked ? 0 : 1.5
        border.color: box.enabled ? OstrelThemeColors.textSecondary : OstrelThemeColors.textDisabled

        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "✓"
            color: "white"
            font.pixelSize: 12
            font.bold: true
        }
    }
    contentItem: Item {}

    HoverHandler {
        cursorShape: box.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
