import QtQuick
import QtQuick.Controls
import Ostrel.App

// A model provider, new (from a template) or edited: protocol, base URL, API key, the endpoint
// check and the save. Answers true once saved.
OstrelAlertDialog {
    id: dialog

    // Given by the providers section, which closes it with the dialog.
    property ProviderEditHolder holder: null

    signal answered(var value)

    objectName: "providerEditDialog"
    fixedWidth: true
    titleText: holder.isNew ? (AppLocalizations.ru ? "Новый провайдер" : "New provider")
                            : (AppLocalizations.ru ? "Правка провайдера" : "Edit provider")

    Connections {
        target: dialog.holder
        function onSaved() { dialog.answered(true); }
    }

    contentItem: Column {
        spacing: 10

        AppComboBox {
            id: presetBox
            objectName: "providerPreset"
            visible: dialog.holder.isNew
            width: parent.width
            model: dialog.holder.presetItems
            currentIndex: dialog.holder.presetIndex
            displayText: currentIndex < 0 ? (AppLocalizations.ru ? "Из шаблона…" : "From template…") : currentText
            font.pixelSize: 13
            onActivated: (index) => dialog.holder.pickPreset(index)
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                objectName: "providerPreset_" + index
                width: presetBox.width
                text: modelData
                font.pixelSize: 12
            }
        }
        MainColorField {
            id: nameField
            objectName: "providerName"
            width: parent.width
            label: AppLocalizations.ru ? "Название" : "Name"
            text: dialog.holder.name
            onTextEdited: dialog.holder.setName(text)
            Component.onCompleted: if (dialog.holder.isNew) forceInputFocus()
        }
        Column {
            width: parent.width
            spacing: 4
            Label {
                text: AppLocalizations.ru ? "Тип протокола" : "Protocol"
                color: OstrelThemeColors.textSecondary
                font.pixelSize: 12
            }
            AppComboBox {
                objectName: "providerKind"
                width: parent.width
                model: ["openai-compatible", "anthropic"]
                currentIndex: dialog.holder.kind === "anthropic" ? 1 : 0
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 13
                onActivated: dialog.holder.setKind(currentText)
            }
        }
        MainColorField {
            objectName: "providerBaseUrl"
            width: parent.width
            label: "Base URL"
            monospace: true
            fontPixelSize: 13
            text: dialog.holder.baseURL
            onTextEdited: dialog.holder.setBaseURL(text)
        }
        MainColorField {
            id: keyField
            objectName: "providerApiKey"
            width: parent.width
            label: AppLocalizations.ru ? "API-ключ" : "API key"
            // Behind the field's own eye button.
            hidden: true
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            helperText: AppLocalizations.ru ? "Локальным Ollama/LM Studio не нужен; ключ хранится только на этой машине."
                                            : "Not needed for local Ollama/LM Studio; stored on this machine only."
            helperMaxLines: 2
            text: dialog.holder.apiKey
            onTextEdited: dialog.holder.setApiKey(text)
        }
        Row {
            width: parent.width
            spacing: 10
            AccentTextButton {
                objectName: "providerCheck"
                visible: !dialog.holder.checking
                text: AppLocalizations.ru ? "Проверить" : "Check"
                onClicked: dialog.holder.checkFromDialog()
            }
            OstrelProgress {
                visible: dialog.holder.checking
                size: 14
                strokeWidth: 2
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                objectName: "providerCheckText"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 120
                text: dialog.holder.checkError !== "" ? dialog.holder.checkError : dialog.holder.checkSuccess
                color: dialog.holder.checkError !== "" ? OstrelThemeColors.errorText : "#2E9B4F"
                font.pixelSize: 12
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
        }
        Label {
            objectName: "providerSaveError"
            visible: text !== ""
            width: parent.width
            text: dialog.holder.saveError
            color: OstrelThemeColors.errorText
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    actions: [
        LoadingButton {
            objectName: "providerSave"
            label: AppLocalizations.ru ? "Сохранить" : "Save"
            onRun: (button) => dialog.holder.saveFromDialog(button)
        },
        AccentTextButton {
            objectName: "providerCancel"
            text: AppLocalizations.ru ? "Отмена" : "Cancel"
            onClicked: dialog.answered(false)
        }
    ]
}
