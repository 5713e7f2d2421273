import QtQuick
import QtQuick.Controls
import Ostrel.App

// The desktop miniature of a theme: a navigation rail with the accent at its top, and a page
// with two cards and an accent dot.
Rectangle {
    id: preview

    required property var theme

    color: theme.pageBackground

    Rectangle {
        id: rail
        width: Math.round(parent.width * 0.2)
        height: parent.height
        color: preview.theme.railBackground

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 5
            width: 6
            height: 6
            radius: 1.5
            color: OstrelThemeColors.accent
        }
    }
    Column {
        x: rail.width + 5
        y: 6
        width: parent.width - rail.width - 10
        spacing: 4

        Rectangle {
            width: parent.width
            height: 7
            radius: 2
            color: preview.theme.card
        }
        Rectangle {
            width: parent.width * 0.6
            height: 7
            radius: 2
            color: preview.theme.card
        }
    }
    Rectangle {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 5
        width: 7
        height: 7
        radius: 3.5
        color: OstrelThemeColors.accent
    }
}
