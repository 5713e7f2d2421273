import QtQuick
import QtQuick.Controls
import Ostrel.App

// The runner the bot works with, from those found, and its model.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property BotSetupWizard wizard
    property var runners: []
    property string selected
    property string model
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    function pathOf(name) {
        for (let i = 0; i < runners.length; ++i)
            if (runners[i].name === name)
                return runners[i].path;
        return "";
    }

    objectName: "botRunnerDialog"
    fixedWidth: true
    titleText: ru ? "Раннер и модель" : "Runner and model"

    contentItem: Column {
        spacing: 4
        Repeater {
            model: dialog.runners
            RadioButton {
                required property var modelData
                objectName: "runner_" + modelData.name
                width: dialog.availableWidth
                checked: dialog.selected === modelData.name
                onClicked: {
                    dialog.selected = modelData.name;
                    dialog.model = dialog.wizard ? dialog.wizard.initialModel(modelData.name) : "";
                }
                contentItem: Column {
                    leftPadding: 28
                    Label {
                        text: modelData.name
                        font.pixelSize: 14
                        color: parent.parent.checked ? OstrelThemeColors.accent : OstrelThemeColors.textStrong
                    }
                    Label {
                        text: modelData.path
                        font.family: "monospace"
                        font.pixelSize: 11
                        color: OstrelThemeColors.textSecondary
                    }
                }
            }
        }
        MainColorField {
            id: modelField
            objectName: "runnerModel"
            width: dialog.availableWidth
            label: dialog.ru ? "Модель" : "Model"
            hintText: dialog.ru ? "по умолчанию раннера" : "the runner's default"
            text: dialog.model
        }
        AccentTextButton {
            objectName: "runnerHelp"
            leftPadding: 0
            font.pixelSize: 12
            text: dialog.ru ? "Как поставить клиент и подключить модели" : "How to install a client and connect models"
            onClicked: dialog.wizard.showRunnerHelp()
        }
    }

    actions: [
        LoadingButton {
            objectName: "botRunnerNext"
            label: dialog.ru ? "Далее" : "Next"
            onRun: (button) => dialog.answered({ back: false, runner: dialog.selected,
                                                 runnerPath: dialog.pathOf(dialog.selected),
                                                 provider: "", model: modelField.input.text.trim() })
        },
        AccentTextButton {
            objectName: "botRunnerBack"
            text: dialog.ru ? "Назад" : "Back"
            onClicked: dialog.answered({ back: true, runner: "", runnerPath: "", provider: "", model: "" })
        }
    ]
}
