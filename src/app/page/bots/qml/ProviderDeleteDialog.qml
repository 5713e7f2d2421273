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
    // The question wraps (it names the bots' folders): a width from its own length would loop.
    fixedWidth: true

    contentItem: Label {
        objectName: "providerDeleteQuestion"
        width: dialog.availableWidth
        text: dialog.question
        textFormat: Text.PlainText
        color: OstrelThemeColors.textBody
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }

    actions: [
        AccentTextButton {
            id: yes
            objectName: "providerDeleteYes"
            text: AppLocalizations.ru ? "Удалить" : "Delete"
            contentItem: Label {
                text: yes.text
                font: yes.font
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
