import QtQuick
import QtQuick.Controls
import Ostrel.App

// "Войти" of both steps; a spinner stands in its place while the request runs.
Item {
    id: box

    required property LoginHolder holder
    readonly property bool saving: holder.submitButton.saving

    implicitHeight: 40

    Button {
        id: button
        objectName: "submitButton"
        anchors.centerIn: parent
        visible: !box.saving
        enabled: box.holder.state.canSubmit
        leftPadding: 16
        rightPadding: 16
        implicitWidth: Math.max(120, contentItem.implicitWidth + leftPadding + rightPadding)
        implicitHeight: 40
        text: AppLocalizations.ru ? "Войти" : "Sign In"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        contentItem: Label {
            text: button.text
            font: button.font
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: button.enabled ? OstrelThemeColors.theme.raisedButtonForeground : OstrelThemeColors.textDisabled
        }
        background: Rectangle {
            radius: 12
            color: button.enabled
                   ? (button.down ? Qt.darker(OstrelThemeColors.theme.raisedButtonBackground, 1.1)
                                  : OstrelThemeColors.theme.raisedButtonBackground)
                   : OstrelThemeColors.theme.disabled
        }
        onClicked: box.holder.submit()
    }

    BusyIndicator {
        objectName: "submitSpinner"
        anchors.centerIn: parent
        visible: box.saving
        running: box.saving
        width: 25
        height: 25
        palette.dark: OstrelThemeColors.accent
    }
}
