import QtQuick
import QtQuick.Controls
import Ostrel.App

// One line on how the sync stands, in a small chip.
Rectangle {
    id: chip

    required property SyncChipHolder holder
    readonly property color textColor: holder.error ? OstrelThemeColors.errorText : OstrelThemeColors.textSecondary

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(textColor.r, textColor.g, textColor.b, OstrelThemeColors.dark ? 0.16 : 0.10)

    Label {
        id: label
        objectName: "syncChipText"
        anchors.centerIn: parent
        text: chip.holder.text
        color: chip.textColor
        font.pixelSize: 11
    }

    Component.onDestruction: holder.close()
}
