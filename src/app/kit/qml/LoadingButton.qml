import QtQuick
import QtQuick.Controls
import Ostrel.App

// A button whose action shows a spinner while it runs, so a second press meets the spinner.
// A press emits `run` with the button's holder; the screen hands it its action
// (`screenHolder.save(holder)` calling SaveButtonHolder::press).
Item {
    id: root

    property string label
    property real fontSize: 14
    property bool flat: false
    readonly property SaveButtonHolder holder: SaveButtonHolder {}
    readonly property string shownLabel: label !== "" ? label : (AppLocalizations.ru ? "Сохранить" : "Save")

    signal run(SaveButtonHolder holder)

    implicitWidth: holder.saving ? 40 : button.implicitWidth
    implicitHeight: 40

    Button {
        id: button
        objectName: "loadingButton"
        anchors.centerIn: parent
        visible: !root.holder.saving
        enabled: root.enabled
        text: root.shownLabel
        font.pixelSize: root.fontSize
        font.weight: root.flat ? Font.Medium : Font.DemiBold
        leftPadding: root.flat ? 0 : 16
        rightPadding: root.flat ? 0 : 16
        topPadding: 0
        bottomPadding: 0
        implicitWidth: root.flat ? Math.max(contentItem.implicitWidth, 40) : Math.max(contentItem.implicitWidth + 32, 120)
        implicitHeight: 40

        contentItem: Label {
            text: button.text
            font: button.font
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: !button.enabled ? OstrelThemeColors.textDisabled
                   : root.flat ? OstrelThemeColors.accent : OstrelThemeColors.theme.raisedButtonForeground
        }
        background: Rectangle {
            radius: 12
            color: root.flat ? "transparent"
                   : !button.enabled ? OstrelThemeColors.theme.disabled
                   : button.down ? Qt.darker(OstrelThemeColors.theme.raisedButtonBackground, 1.15)
                   : button.hovered ? Qt.lighter(OstrelThemeColors.theme.raisedButtonBackground, 1.08)
                   : OstrelThemeColors.theme.raisedButtonBackground
        }
        onClicked: root.run(root.holder)

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }

    OstrelProgress {
        objectName: "loadingSpinner"
        anchors.centerIn: parent
        visible: root.holder.saving
        size: 25
        strokeWidth: 2
    }

    Component.onDestruction: holder.close()
}
