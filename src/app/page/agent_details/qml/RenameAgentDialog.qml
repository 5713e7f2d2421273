import QtQuick
import QtQuick.Controls
import Ostrel.App

// A bot's new name; Save answers the field's text, any other close changes nothing.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property string name
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "renameAgentDialog"
    titleText: ru ? "Переименовать" : "Rename"

    contentItem: MainColorField {
        id: field
        objectName: "renameField"
        label: dialog.ru ? "Имя" : "Name"
        text: dialog.name
        focus: true
        onAccepted: dialog.answered(field.input.text)
        Component.onCompleted: forceInputFocus()
    }

    actions: [
        LoadingButton {
            objectName: "renameSave"
            label: dialog.ru ? "Сохранить" : "Save"
            onRun: (button) => dialog.answered(field.input.text)
        }
    ]
}
