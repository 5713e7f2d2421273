import QtQuick
import QtQuick.Controls
import Ostrel.App

// "Bot on a VM", first step: the bot's name; "Далее" answers it.
OstrelAlertDialog {
    id: dialog

    signal answered(var value)

    objectName: "vmBotDialog"
    titleText: AppLocalizations.ru ? "Бот на виртуалке" : "Bot on a VM"

    contentItem: Column {
        spacing: 14
        Label {
            width: parent.width
            text: AppLocalizations.ru
                  ? "Бот будет жить на отдельной машине (сервер/VM) со своей репликой — работает круглосуточно. Создадим бота и выдадим конфиг для ostrel-agent: вставьте его на VM и запустите демон."
                  : "The bot lives on a separate machine (server/VM) with its own replica — it runs around the clock. We create the bot and issue a config for ostrel-agent: paste it on the VM and start the daemon."
            color: OstrelThemeColors.textBody
            font.pixelSize: 14
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
        MainColorField {
            id: nameField
            objectName: "vmBotName"
            width: parent.width
            label: AppLocalizations.ru ? "Имя бота" : "Bot name"
            Component.onCompleted: forceInputFocus()
            onAccepted: dialog.answered(text)
        }
    }

    actions: [
        LoadingButton {
            objectName: "vmBotNext"
            label: AppLocalizations.ru ? "Далее" : "Next"
            onRun: dialog.answered(nameField.text)
        }
    ]
}
