import QtQuick
import QtQuick.Controls
import Ostrel.App

// A text button in the accent colour: the dialogs' actions.
Button {
    id: control

    flat: true
    font.pixelSize: 14
    font.weight: Font.DemiBold
    leftPadding: 12
    rightPadding: 12
    implicitHeight: 36

    contentItem: Label {
        text: control.text
        font: control.font
        color: control.enabled ? OstrelThemeColors.accent : OstrelThemeColors.textDisabled
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: OstrelThemeColors.accent
        opacity: control.down ? 0.12 : control.hovered ? 0.06 : 0
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
