import QtQuick
import QtQuick.Controls
import Ostrel.App

// A host's header in the bots list: icon and name, its presence and battery, and for another
// Mac its keep-awake line.
Column {
    id: root

    property var entry: ({})

    signal coffee(string deviceId, string command)

    objectName: "hostHeader"
    topPadding: 8
    bottomPadding: 4
    spacing: 4

    Label {
        visible: root.entry.noDevice === true
        text: root.entry.line || ""
        color: OstrelThemeColors.textFaint
        font.pixelSize: 12
    }

    Row {
        visible: root.entry.noDevice !== true
        spacing: 10
        Label {
            objectName: "hostLine"
            anchors.verticalCenter: parent.verticalCenter
            text: root.entry.line || ""
            textFormat: Text.PlainText
            color: OstrelThemeColors.textStrong
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.entry.online ? "#2E9B4F" : OstrelThemeColors.textDisabled
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.entry.presence || ""
            color: root.entry.online ? "#2E9B4F" : OstrelThemeColors.textFaint
            font.pixelSize: 11
        }
        Row {
            id: battery
            objectName: "hostBattery"
            visible: root.entry.battery !== undefined && root.entry.battery >= 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            readonly property color tone: root.entry.batteryLow ? OstrelThemeColors.errorText : "#2E9B4F"
            // A battery outline with one bar per sixth of charge.
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 11
                radius: 2
                color: "transparent"
                border.width: 1.2
                border.color: battery.tone
                Row {
                    x: 2
                    y: 2
                    spacing: 1
                    Repeater {
                        model: root.entry.batteryBars || 0
                        Rectangle { width: 2; height: 7; color: battery.tone }
                    }
                }
            }
            Label {
                text: (root.entry.battery || 0) + "%"
                color: battery.tone
                font.pixelSize: 11
            }
        }
    }

    Row {
        visible: root.entry.coffee === true
        spacing: 10
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.entry.coffeeText || ""
            color: OstrelThemeColors.textSecondary
            font.pixelSize: 12
        }
        AccentTextButton {
            objectName: "coffeeButton"
            text: root.entry.coffeeButton || ""
            font.pixelSize: 12
            implicitHeight: 28
            onClicked: root.coffee(root.entry.deviceId, root.entry.coffeeCommand)
        }
    }
}
