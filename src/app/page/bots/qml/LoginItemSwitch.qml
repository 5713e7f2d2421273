import QtQuick
import QtQuick.Controls
import Ostrel.App

// "Launch ostrel at login": shown only once the native side tells whether the app starts at
// login; until then, and where it cannot tell, it takes no space.
Item {
    id: root

    property LoginItemToggle toggle: LoginItemToggle {}

    objectName: "loginItemToggle"
    visible: toggle.known
    implicitWidth: row.implicitWidth
    implicitHeight: visible ? row.implicitHeight : 0

    Component.onDestruction: toggle.close()

    Row {
        id: row
        width: parent.width
        spacing: 8
        Switch {
            id: control
            objectName: "loginItemSwitch"
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            enabled: !root.toggle.busy
            checked: root.toggle.value
            onToggled: root.toggle.set(checked)
            indicator: Rectangle {
                implicitWidth: 34
                implicitHeight: 20
                radius: 10
                color: control.checked ? OstrelThemeColors.accent : OstrelThemeColors.textDisabled
                opacity: control.enabled ? 1 : 0.5
                Rectangle {
                    x: control.checked ? parent.width - width - 2 : 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    radius: 8
                    color: "white"
                }
            }
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - control.width - row.spacing
            text: AppLocalizations.ru ? "Запускать ostrel при входе в систему" : "Launch ostrel at login"
            color: OstrelThemeColors.textBody
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
