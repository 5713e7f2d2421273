import QtQuick
import QtQuick.Controls
import Ostrel.App

// A bot's working rules; Save answers the field's text (empty clears them).
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property string rules
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "agentRulesDialog"
    titleText: ru ? "Правила" : "Rules"
    fixedWidth: true

    contentItem: MainColorField {
        id: field
        objectName: "rulesField"
        label: dialog.ru ? "Правила работы бота" : "Bot working rules"
        helperText: dialog.ru ? "Дописываются к общему уставу только для этого бота. Пусто — только общий устав."
                              : "Appended to the shared charter for this bot only. Empty — shared charter only."
        helperMaxLines: 3
        outlined: true
        backdrop: OstrelThemeColors.theme.dialogBackground
        multiline: true
        minimumLines: 6
        maximumLines: 12
        text: dialog.rules
        focus: true
    }

    actions: [
        LoadingButton {
            objectName: "rulesSave"
            label: dialog.ru ? "Сохранить" : "Save"
            // The field's own text: a multi-line field's input is its scroll view.
            onRun: (button) => dialog.answered(field.text)
        }
    ]
}
