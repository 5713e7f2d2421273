import QtQuick
import QtQuick.Controls
import Ostrel.App

// The deadline's time picker: a 24-hour clock as two tumblers under an accent header with the
// chosen time. A wheel turns with a drag, a click on a shown number or the mouse wheel. "OK"
// reports the hour and minute (`picked`); cancelling reports nothing.
Dialog {
    id: picker

    readonly property bool ru: AppLocalizations.ru
    readonly property string shown: String(hours.currentIndex).padStart(2, "0") + ":"
                                    + String(minutes.currentIndex).padStart(2, "0")

    signal picked(int hour, int minute)

    // The wheels stand at the given time as the picker appears instead of spinning to it.
    function show(hour, minute) {
        hours.currentIndex = hour;
        hours.positionViewAtIndex(hour, Tumbler.Center);
        minutes.currentIndex = minute;
        minutes.positionViewAtIndex(minute, Tumbler.Center);
        open();
    }

    objectName: "timePicker"
    focus: true
    modal: true
    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: 260
    padding: 0

    background: Rectangle {
        radius: 15
        color: OstrelThemeColors.theme.dialogBackground
        border.width: OstrelThemeColors.dark ? 1 : 0
        border.color: OstrelThemeColors.lineColor
    }

    header: Rectangle {
        implicitHeight: 76
        radius: 15
        color: OstrelThemeColors.accent
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 15
            color: OstrelThemeColors.accent
        }
        Label {
            objectName: "timePickerHeader"
            anchors.centerIn: parent
            text: picker.shown
            color: "white"
            font.pixelSize: 32
            font.weight: Font.DemiBold
        }
    }

    component Wheel: Tumbler {
        id: wheel
        width: 70
        height: 180
        visibleItemCount: 5
        wrap: true
        delegate: Component {
            Label {
                required property int index
                objectName: wheel.objectName + "_" + index
                text: String(index).padStart(2, "0")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: index === wheel.currentIndex ? OstrelThemeColors.accent : OstrelThemeColors.textBody
                font.pixelSize: index === wheel.currentIndex ? 22 : 16
                font.weight: index === wheel.currentIndex ? Font.DemiBold : Font.Normal
                opacity: 1.0 - Math.abs(Tumbler.displacement) / (wheel.visibleItemCount / 2)
                TapHandler { onTapped: wheel.currentIndex = index }
            }
        }
        WheelSteps { target: wheel }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 36
            z: -1
            radius: 8
            color: OstrelThemeColors.accent
            opacity: 0.1
        }
    }

    contentItem: Item {
        implicitHeight: 200
        Row {
            anchors.centerIn: parent
            spacing: 8
            Wheel {
                id: hours
                objectName: "hourTumbler"
                model: 24
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: ":"
                color: OstrelThemeColors.textStrong
                font.pixelSize: 22
            }
            Wheel {
                id: minutes
                objectName: "minuteTumbler"
                model: 60
            }
        }
    }

    footer: Row {
        layoutDirection: Qt.RightToLeft
        rightPadding: 12
        bottomPadding: 8
        spacing: 4
        AccentTextButton {
            objectName: "timePickerOk"
            text: "OK"
            onClicked: {
                picker.close();
                picker.picked(hours.currentIndex, minutes.currentIndex);
            }
        }
        AccentTextButton {
            objectName: "timePickerCancel"
            text: picker.ru ? "Отмена" : "Cancel"
            onClicked: picker.close()
        }
    }
}
