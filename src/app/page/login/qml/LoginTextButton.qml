import QtQuick
import QtQuick.Controls
import Ostrel.App

// A small flat button whose label carries its colour.
Button {
    id: button

    property color textColor: OstrelThemeColors.accent

    flat: true
    font.pixelSize: 12
    topPadding: 8
    bottomPadding: 8
    contentItem: Label {
        text: button.text
        font: button.font
        color: button.textColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: 6
        color: button.hovered && button.enabled ? OstrelThemeColors.theme.hover : "transparent"
    }
}
