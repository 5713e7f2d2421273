import QtQuick
import QtQuick.Controls
import Ostrel.App

// The deadline's date picker: a month grid between the first and last offered dates, with an
// accent header showing the chosen day. "OK" reports the day (`picked`); cancelling reports
// nothing.
Dialog {
    id: picker

    property date selectedDate: new Date()
    readonly property date firstDate: new Date(2022, 0, 1)
    readonly property date lastDate: new Date(2030, 0, 1)
    property int shownYear: selectedDate.getFullYear()
    property int shownMonth: selectedDate.getMonth()
    readonly property bool ru: AppLocalizations.ru
    readonly property var dateLocale: Qt.locale(ru ? "ru_RU" : "en_GB")

    signal picked(date day)

    function show(day) {
        const clamped = day < firstDate ? firstDate : day > lastDate ? lastDate : day;
        selectedDate = clamped;
        shownYear = clamped.getFullYear();
        shownMonth = clamped.getMonth();
        open();
    }
    function step(months) {
        const next = new Date(shownYear, shownMonth + months, 1);
        if (next > lastDate || new Date(next.getFullYear(), next.getMonth() + 1, 0) < firstDate)
            return;
        shownYear = next.getFullYear();
        shownMonth = next.getMonth();
    }

    objectName: "datePicker"
    focus: true
    modal: true
    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: 328
    padding: 0
    topPadding: 0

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
        // Square lower corners under the rounded frame.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 15
            color: OstrelThemeColors.accent
        }
        Label {
            objectName: "datePickerHeader"
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: picker.selectedDate.toLocaleDateString(picker.dateLocale, "ddd, d MMM yyyy")
            color: "white"
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
    }

    contentItem: Column {
        padding: 12
        spacing: 4

        Row {
            width: 304
            height: 40
            AccentTextButton {
                objectName: "previousMonth"
                width: 40
                text: "‹"
                font.pixelSize: 20
                onClicked: picker.step(-1)
            }
            Label {
                width: 224
                height: 40
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: picker.dateLocale.standaloneMonthName(picker.shownMonth) + " " + picker.shownYear
                color: OstrelThemeColors.textStrong
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            AccentTextButton {
                objectName: "nextMonth"
                width: 40
                text: "›"
                font.pixelSize: 20
                onClicked: picker.step(1)
            }
        }

        DayOfWeekRow {
            width: 304
            locale: picker.dateLocale
            delegate: Label {
                required property string shortName
                text: shortName
                horizontalAlignment: Text.AlignHCenter
                color: OstrelThemeColors.textSecondary
                font.pixelSize: 12
            }
        }

        MonthGrid {
            id: grid
            objectName: "monthGrid"
            width: 304
            height: 240
            month: picker.shownMonth
            year: picker.shownYear
            locale: picker.dateLocale

            delegate: AbstractButton {
                id: day
                required property var model
                readonly property bool inRange: model.date >= picker.firstDate && model.date <= picker.lastDate
                readonly property bool chosen: model.year === picker.selectedDate.getFullYear()
                                               && model.month === picker.selectedDate.getMonth()
                                               && model.day === picker.selectedDate.getDate()
                objectName: "day_" + model.year + "_" + (model.month + 1) + "_" + model.day
                enabled: inRange && model.month === picker.shownMonth
                opacity: model.month === picker.shownMonth ? 1 : 0
                background: Rectangle {
                    anchors.centerIn: parent
                    width: 34
                    height: 34
                    radius: 17
                    color: day.chosen ? OstrelThemeColors.accent
                         : day.hovered ? OstrelThemeColors.theme.hover : "transparent"
                    border.width: day.model.today && !day.chosen ? 1 : 0
                    border.color: OstrelThemeColors.accent
                }
                contentItem: Label {
                    text: day.model.day
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: day.chosen ? "white" : day.enabled ? OstrelThemeColors.textStrong
                                                              : OstrelThemeColors.textDisabled
                    font.pixelSize: 14
                }
                hoverEnabled: true
                onClicked: picker.selectedDate = new Date(model.year, model.month, model.day)
            }
        }
    }

    footer: Row {
        layoutDirection: Qt.RightToLeft
        rightPadding: 12
        bottomPadding: 8
        spacing: 4
        AccentTextButton {
            objectName: "datePickerOk"
            text: "OK"
            onClicked: {
                picker.close();
                picker.picked(picker.selectedDate);
            }
        }
        AccentTextButton {
            objectName: "datePickerCancel"
            text: picker.ru ? "Отмена" : "Cancel"
            onClicked: picker.close()
        }
    }
}
