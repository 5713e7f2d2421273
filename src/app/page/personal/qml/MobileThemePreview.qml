import QtQuick
import QtQuick.Controls
import Ostrel.App

// The phone miniature of a theme: an app bar with a title and the accent at its end, a page
// with two cards, and a bottom bar with the first of three items selected.
Rectangle {
    id: preview

    required property var theme

    color: theme.pageBackground

    Rectangle {
        id: appBar
        width: parent.width
        height: 12
        color: preview.theme.appBarBackground

        Rectangle {
            x: 5
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width * 0.35
            height: 3
            radius: 1.5
            color: preview.theme.appBarForeground
            opacity: 0.6
        }
        Rectangle {
            anchors.right: parent.right
            anchors.rightMargin: 5
            anchors.verticalCenter: parent.verticalCenter
            width: 5
            height: 5
            radius: 1
            color: OstrelThemeColors.accent
        }
    }
    Column {
        x: 5
        y: appBar.height + 4
        width: parent.width - 10
        spacing: 3

        Rectangle {
            width: parent.width
            height: 6
            radius: 2
            color: preview.theme.card
        }
        Rectangle {
            width: parent.width * 0.6
            height: 6
            radius: 2
            color: preview.theme.card
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 10
        color: preview.theme.bottomBarBackground

        Row {
            anchors.centerIn: parent
            spacing: Math.max(4, preview.width * 0.12)

            Repeater {
                model: 3

                Rectangle {
                    required property int index
                    width: 4
                    height: 4
                    radius: 2
                    color: index === 0 ? OstrelThemeColors.accent : preview.theme.bottomBarUnselected
                }
            }
        }
    }
}
