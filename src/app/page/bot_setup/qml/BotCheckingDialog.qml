import QtQuick
import QtQuick.Controls
import Ostrel.App

// The check runs: nothing closes this but its end.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "botCheckingDialog"
    fixedWidth: true
    titleText: ru ? "Проверяю бота" : "Checking the bot"
    closePolicy: Popup.NoAutoClose

    contentItem: Label {
        objectName: "botCheckingText"
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: OstrelThemeColors.textSecondary
        text: dialog.ru ? "Отправил боту тестовый вопрос тем же способом, которым будет работать демон. Первый ответ может занять пару минут."
                        : "Sent the bot a test question the same way the daemon will run it. The first answer may take a couple of minutes."
    }
}
