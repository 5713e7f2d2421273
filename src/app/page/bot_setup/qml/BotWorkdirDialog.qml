import QtQuick
import QtQuick.Controls
import Ostrel.App

// Where the bot works; "Выбрать…" asks for a folder, "Далее" waits for one.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property BotSetupWizard wizard
    readonly property string folder: wizard ? wizard.workdir : ""
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "botWorkdirDialog"
    fixedWidth: true
    titleText: ru ? "Рабочий каталог" : "Working directory"

    contentItem: Column {
        spacing: 0
        Label {
            width: dialog.availableWidth
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: OstrelThemeColors.textSecondary
            text: dialog.ru ? "Где боту работать: git-репозиторий, папка с репозиториями или просто рабочие файлы."
                            : "Where the bot works: a git repository, a folder of repos, or just working files."
        }
        Item { width: 1; height: 12 }
        Label {
            objectName: "botWorkdir"
            width: dialog.availableWidth
            wrapMode: Text.WrapAnywhere
            font.pixelSize: 13
            font.family: dialog.folder !== "" ? "monospace" : Qt.application.font.family
            color: OstrelThemeColors.textBody
            text: dialog.folder !== "" ? dialog.folder : (dialog.ru ? "не задан" : "not set")
        }
        Item { width: 1; height: 8 }
        AccentTextButton {
            objectName: "botWorkdirChoose"
            leftPadding: 0
            text: "📁 " + (dialog.ru ? "Выбрать…" : "Choose…")
            onClicked: dialog.wizard.chooseDirectory()
        }
    }

    actions: [
        LoadingButton {
            objectName: "botWorkdirNext"
            enabled: dialog.folder !== ""
            label: dialog.ru ? "Далее" : "Next"
            onRun: (button) => dialog.answered({ back: false })
        },
        AccentTextButton {
            objectName: "botWorkdirBack"
            text: dialog.ru ? "Назад" : "Back"
            onClicked: dialog.answered({ back: true })
        }
    ]
}
