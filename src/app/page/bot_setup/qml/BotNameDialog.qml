import QtQuick
import QtQuick.Controls
import Ostrel.App

// The wizard's first question: the bot's name; "Далее" answers the text as typed.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property string name
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "botNameDialog"
    titleText: ru ? "Настроить бота" : "Set up a bot"

    contentItem: MainColorField {
        id: field
        objectName: "botNameField"
        label: dialog.ru ? "Имя бота" : "Bot name"
        text: dialog.name
        focus: true
        onAccepted: dialog.answered(field.input.text)
        Component.onCompleted: forceInputFocus()
    }

    actions: [
        LoadingButton {
            objectName: "botNameNext"
            label: dialog.ru ? "Далее" : "Next"
            onRun: (button) => dialog.answered(field.input.text)
        }
    ]
}
