import QtQuick
import QtQuick.Controls
import Ostrel.App

// One runner of a radio list: a round mark beside the runner's name and, below the name, its
// executable; the selected one is marked in the accent colour.
AbstractButton {
    id: row

    property string name
    property string path
    property bool selected: false

    hoverEnabled: true
    padding: 4
    leftPadding: 6
    rightPadding: 6

    background: Rectangle {
        radius: 6
        color: row.hovered ? OstrelThemeColors.theme.hover : "transparent"
    }

    contentItem: Row {
        spacing: 10

        Rectangle {
            id: mark
            y: Math.max(0, (nameLabel.implicitHeight - height) / 2)
            width: 18
            height: 18
            radius: 9
            color: "transparent"
            border.width: 2
            border.color: row.selected ? OstrelThemeColors.accent : OstrelThemeColors.textTertiary
            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                color: OstrelThemeColors.accent
                visible: row.selected
            }
        }

        Column {
            width: row.availableWidth - mark.width - parent.spacing
            spacing: 1
            Label {
                id: nameLabel
                width: parent.width
                text: row.name
                font.pixelSize: 14
                color: row.selected ? OstrelThemeColors.accent : OstrelThemeColors.textStrong
                elide: Text.ElideRight
            }
            Label {
                objectName: "runnerPath"
                width: parent.width
                text: row.path
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 11
                color: OstrelThemeColors.textSecondary
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}
