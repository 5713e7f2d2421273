import QtQuick
import QtQuick.Controls
import Ostrel.App

// The question before a provider is deleted; "Удалить" answers true.
OstrelAlertDialog {
    id: dialog

    property string question

    signal answered(var value)

    objectName: "providerDeleteDialog"
    titleText: AppLocalizations.ru ? "Удалить" : "Delete"

    contentItem: Label {
        objectName: "providerDeleteQuestion"
        text: dialog.question
        textFormat: Text.PlainText
        color: OstrelThemeColors.textBody
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    actions: [
        AccentTextButton {
            objectName: "providerDeleteYes"
            text: AppLocalizations.ru ? "Удалить" : "Delete"
            contentItem: Label {
                text: parent.text
                font: parent.font
                color: OstrelThemeColors.errorText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: dialog.answered(true)
        },
        AccentTextButton {
            objectName: "providerDeleteNo"
            text: AppLocalizations.ru ? "Нет" : "No"
            onClicked: dialog.answered(false)
        }
    ]
}
