import QtQuick
import QtQuick.Controls
import Ostrel.App

// The app's raised button: at least 120 × 40, corner radius 12, `horizontalPadding` left and
// right, in the theme's raised-button colours unless given others.
Button {
    id: control

    property color backgroundColor: OstrelThemeColors.theme.raisedButtonBackground
    property color foregroundColor: OstrelThemeColors.theme.raisedButtonForeground

    font.pixelSize: 14
    font.weight: Font.DemiBold
    horizontalPadding: 16
    topPadding: 0
    bottomPadding: 0
    implicitWidth: Math.max(contentItem.implicitWidth + leftPadding + rightPadding, 120)
    implicitHeight: 40

    contentItem: Label {
        text: control.text
        font: control.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: control.enabled ? control.foregroundColor : OstrelThemeColors.textDisabled
    }
    background: Rectangle {
        radius: 12
        color: !control.enabled ? (control.backgroundColor.a === 0 ? "transparent" : OstrelThemeColors.theme.disabled)
               : control.down ? Qt.darker(control.backgroundColor, 1.15)
               : control.hovered ? Qt.lighter(control.backgroundColor, 1.08)
               : control.backgroundColor
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
