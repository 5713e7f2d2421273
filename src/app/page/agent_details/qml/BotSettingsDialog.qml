import QtQuick
import QtQuick.Controls
import Ostrel.App

// A bot's runner, provider, model, project-context tokens and working directory. Save keeps the
// dialog open while the tokens are out of range.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property AgentDetailsHolder holder
    property var runners: []
    property string selected
    property ProviderModelPicker picker
    property string tokens
    property string tokensHint
    property string rangeError
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    function save() {
        const error = dialog.holder.tokensError(tokensField.input.text);
        if (error !== "") {
            dialog.rangeError = error;
            return;
        }
        dialog.answered({ runner: dialog.selected, provider: dialog.picker.choice.providerId,
                          model: dialog.picker.choice.model, tokens: tokensField.input.text });
    }

    objectName: "botSettingsDialog"
    titleText: ru ? "Изменить настройки" : "Change settings"
    fixedWidth: true

    contentItem: Column {
        spacing: 4
        Repeater {
            model: dialog.runners
            RunnerChoiceRow {
                required property var modelData
                objectName: "settingsRunner_" + modelData.name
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
            objectName: "settingsPicker"
            width: dialog.availableWidth
            picker: dialog.picker
        }
        Item { width: 1; height: 12 }
        MainColorField {
            id: tokensField
            objectName: "settingsTokens"
            width: dialog.availableWidth
            label: dialog.ru ? "Контекст проекта, токены" : "Project context, tokens"
            hintText: dialog.tokensHint
            helperText: dialog.ru ? "Токены на описания и треды задач в начале прогона (1000–100000). Пусто — серверный дефолт."
                                  : "Tokens for task descriptions and threads at the start of a run (1000–100000). Empty means the server default."
            helperMaxLines: 3
            errorText: dialog.rangeError
            inputMethodHints: Qt.ImhDigitsOnly
            text: dialog.tokens
            onTextEdited: dialog.rangeError = ""
        }
        Item { width: 1; height: 12 }
        Label {
            objectName: "settingsWorkdir"
            width: dialog.availableWidth
            wrapMode: Text.WrapAnywhere
            font.pixelSize: 13
            font.family: dialog.holder && dialog.holder.dialogWorkdir !== "" ? "monospace" : Qt.application.font.family
            color: OstrelThemeColors.textBody
            text: dialog.holder && dialog.holder.dialogWorkdir !== "" ? dialog.holder.dialogWorkdir
                                                                      : (dialog.ru ? "не задан" : "not set")
        }
        AccentTextButton {
            objectName: "settingsWorkdirChoose"
            leftPadding: 0
            text: "📁 " + (dialog.ru ? "Выбрать…" : "Choose…")
            onClicked: dialog.holder.chooseDirectory()
        }
    }

    actions: [
        LoadingButton {
            objectName: "settingsSave"
            enabled: dialog.picker !== null && dialog.picker.valid
            label: dialog.ru ? "Сохранить" : "Save"
            onRun: (button) => dialog.save()
        }
    ]
}
