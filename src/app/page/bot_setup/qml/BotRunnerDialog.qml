import QtQuick
import QtQuick.Controls
import Ostrel.App

// The runner the bot works with, from those found, and its provider and model from the picker.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property BotSetupWizard wizard
    property var runners: []
    property string selected
    property ProviderModelPicker picker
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
            RunnerChoiceRow {
                required property var modelData
                objectName: "runner_" + modelData.name
                width: dialog.availableWidth
                name: modelData.name
                path: modelData.path
                selected: dialog.selected === modelData.name
                onClicked: {
                    dialog.selected = modelData.name;
                    if (dialog.picker)
                        dialog.picker.runner = modelData.name;
                }
            }
        }
        Item { width: 1; height: 4 }
        ProviderModelPickerField {
            objectName: "runnerPicker"
            width: dialog.availableWidth
            picker: dialog.picker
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
            enabled: dialog.picker !== null && dialog.picker.valid
            label: dialog.ru ? "Далее" : "Next"
            onRun: (button) => dialog.answered({ back: false, runner: dialog.selected,
                                                 runnerPath: dialog.pathOf(dialog.selected),
                                                 provider: dialog.picker.choice.providerId,
                                                 model: dialog.picker.choice.model })
        },
        AccentTextButton {
            objectName: "botRunnerBack"
            text: dialog.ru ? "Назад" : "Back"
            onClicked: dialog.answered({ back: true, runner: "", runnerPath: "", provider: "", model: "" })
        }
    ]
}
