import QtQuick
import QtQuick.Controls
import Ostrel.App

// The standard text field of the forms: its label above it, in the accent colour while focused,
// and an underline that darkens while it has focus.
TextField {
    id: field

    property string label

    topPadding: 22
    bottomPadding: 8
    leftPadding: 0
    rightPadding: 0
    font.pixelSize: 16
    color: OstrelThemeColors.textStrong
    selectionColor: OstrelThemeColors.theme.textSelection
    selectedTextColor: OstrelThemeColors.textStrong
    cursorDelegate: Rectangle {
        width: 2
        color: OstrelThemeColors.accent
        visible: field.cursorVisible
    }

    background: Item {
        implicitWidth: 240
        implicitHeight: 52

        Label {
            text: field.label
            font.pixelSize: 12
            color: field.activeFocus ? OstrelThemeColors.accent : OstrelThemeColors.textSecondary
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: field.activeFocus ? 2 : 1
            color: field.activeFocus ? OstrelThemeColors.textStrong : OstrelThemeColors.lineColor
        }
    }
}
