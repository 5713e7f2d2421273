import QtQuick
import QtQuick.Controls
import Ostrel.App

// The add tile beside the add-member field: accent with a white plus while the text names a new
// participant, an outlined ghost otherwise.
AbstractButton {
    id: tile

    objectName: "add-participant-tile"
    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true

    background: Rectangle {
        radius: 10
        color: !tile.enabled ? "transparent"
             : tile.down ? Qt.darker(OstrelThemeColors.accent, 1.15)
             : tile.hovered ? Qt.lighter(OstrelThemeColors.accent, 1.08) : OstrelThemeColors.accent
        border.width: tile.enabled ? 0 : 1
        border.color: OstrelThemeColors.lineColor
    }
    contentItem: Item {
        StrokeIcon {
            anchors.centerIn: parent
            name: "add"
            size: 18
            stroke: 2.4
            color: tile.enabled ? "white" : OstrelThemeColors.theme.disabled
        }
    }
    HoverHandler {
        enabled: tile.enabled
        cursorShape: Qt.PointingHandCursor
    }
}
