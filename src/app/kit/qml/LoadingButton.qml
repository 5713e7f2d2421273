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
    // The button takes the whole width it is given, as a full-width action of a card.
    property bool fill: false
    readonly property SaveButtonHolder holder: SaveButtonHolder {}
    readonly property string shownLabel: label !== "" ? label : (AppLocalizations.ru ? "Сохранить" : "Save")

    signal run(SaveButtonHolder holder)

    // The spinner takes the button's room, so that the buttons beside it stay where they were.
    implicitWidth: button.implicitWidth
    implicitHeight: 40

    // A flat button is the raised one on a transparent background without padding.
    RaisedButton {
        id: button
        objectName: "loadingButton"
        anchors.centerIn: parent
        visible: !root.holder.saving
        enabled: root.enabled
        text: root.shownLabel
        font.pixelSize: root.fontSize
        font.weight: root.flat ? Font.Medium : Font.DemiBold
        horizontalPadding: root.flat ? 0 : 16
        implicitWidth: root.flat ? Math.max(contentItem.implicitWidth, 40)
                                 : Math.max(contentItem.implicitWidth + 32, 120)
        width: root.fill ? root.width : implicitWidth
        backgroundColor: root.flat ? "transparent" : OstrelThemeColors.theme.raisedButtonBackground
        foregroundColor: root.flat ? OstrelThemeColors.accent : OstrelThemeColors.theme.raisedButtonForeground
        onClicked: root.run(root.holder)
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
