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
    property var providers: []
    property string provider
    property string model
    property string tokens
    property string tokensHint
    property string rangeError
    readonly property bool ru: AppLocalizations.ru
    // A provider needs a model.
    readonly property bool valid: provider === "" || (modelField.input ? modelField.input.text : model).trim() !== ""

    signal answered(var value)

    function save() {
        const error = dialog.holder.tokensError(tokensField.input.text);
        if (error !== "") {
            dialog.rangeError = error;
            return;
        }
        dialog.answered({ runner: dialog.selected, provider: dialog.provider,
                          model: modelField.input.text.trim(), tokens: tokensField.input.text });
    }

    objectName: "botSettingsDialog"
    titleText: ru ? "Изменить настройки" : "Change settings"
    fixedWidth: true

    contentItem: Column {
        spacing: 4
        Repeater {
            model: dialog.runners
            RadioButton {
                required property var modelData
                objectName: "settingsRunner_" + modelData.name
                width: parent.width
                checked: dialog.selected === modelData.name
                onClicked: dialog.selected = modelData.name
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
        ComboBox {
            id: providerBox
            objectName: "settingsProvider"
            width: parent.width
            textRole: "name"
            valueRole: "id"
            model: [{ id: "", name: dialog.ru ? "Без провайдера" : "No provider" }].concat(dialog.providers)
            Component.onCompleted: currentIndex = Math.max(0, indexOfValue(dialog.provider))
            onActivated: dialog.provider = currentValue
        }
        MainColorField {
            id: modelField
            objectName: "settingsModel"
            width: parent.width
            label: dialog.ru ? "Модель" : "Model"
            hintText: dialog.ru ? "по умолчанию раннера" : "the runner's default"
            text: dialog.model
        }
        Item { width: 1; height: 12 }
        MainColorField {
            id: tokensField
            objectName: "settingsTokens"
            width: parent.width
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
            width: parent.width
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
            enabled: dialog.valid
            label: dialog.ru ? "Сохранить" : "Save"
            onRun: (button) => dialog.save()
        }
    ]
}
