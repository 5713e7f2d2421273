import QtQuick
import QtQuick.Controls
import Ostrel.App

// No runner on this machine: what the detection could not find, help, and Retry.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property BotSetupWizard wizard
    property string notes
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "noRunnerDialog"
    fixedWidth: true
    titleText: ru ? "Раннер и модель" : "Runner and model"

    contentItem: Column {
        spacing: 10
        Label {
            width: dialog.availableWidth
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: OstrelThemeColors.textSecondary
            text: dialog.ru ? "Не найден ни один раннер — установите Claude Code, OpenCode или Codex CLI и повторите."
                            : "No runner found — install Claude Code, OpenCode or Codex CLI and retry."
        }
        Rectangle {
            visible: dialog.notes !== ""
            width: dialog.availableWidth
            height: Math.min(notesText.implicitHeight + 16, 160)
            radius: 8
            color: OstrelThemeColors.inputPlaque
            Flickable {
                anchors.fill: parent
                anchors.margins: 8
                contentHeight: notesText.implicitHeight
                clip: true
                SelectableText {
                    id: notesText
                    objectName: "noRunnerNotes"
                    width: dialog.availableWidth
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: OstrelThemeColors.textSecondary
                    text: dialog.notes
                }
            }
        }
    }

    actions: [
        LoadingButton {
            objectName: "noRunnerRetry"
            label: dialog.ru ? "Повторить" : "Retry"
            onRun: (button) => dialog.answered(true)
        },
        AccentTextButton {
            objectName: "noRunnerCancel"
            text: dialog.ru ? "Отмена" : "Cancel"
            onClicked: dialog.answered(false)
        },
        AccentTextButton {
            objectName: "noRunnerHelp"
            text: "📖"
            // An icon in a row of words: large enough to read as a button.
            font.pixelSize: 20
            ToolTip.visible: hovered
            ToolTip.text: dialog.ru ? "Как поставить клиент и подключить модели" : "How to install a client and connect models"
            onClicked: dialog.wizard.showRunnerHelp()
        }
    ]
}
