import QtQuick
import QtQuick.Controls
import Ostrel.App

// The check failed: its output, then fix the settings or cancel the creation.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property string output
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "botFixDialog"
    titleText: ru ? "Бот не ответил" : "The bot did not answer"
    fixedWidth: true

    contentItem: Label {
        objectName: "botFixOutput"
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: OstrelThemeColors.errorText
        text: dialog.output
    }

    actions: [
        LoadingButton {
            objectName: "botFixSettings"
            label: dialog.ru ? "Исправить настройки" : "Fix settings"
            onRun: (button) => dialog.answered("fix")
        },
        Button {
            objectName: "botFixCancel"
            flat: true
            text: dialog.ru ? "Отменить создание" : "Cancel creation"
            contentItem: Label {
                text: parent.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: "#E53935"
            }
            background: null
            onClicked: dialog.answered("abort")
        }
    ]
}
