import QtQuick
import QtQuick.Controls
import Ostrel.App

// Marks an unread mention.
Rectangle {
    implicitWidth: 16
    implicitHeight: 16
    radius: 8
    color: OstrelThemeColors.accent

    Label {
        anchors.centerIn: parent
        text: "@"
        color: "white"
        font.pixelSize: 10
        font.weight: Font.Bold
    }
}
