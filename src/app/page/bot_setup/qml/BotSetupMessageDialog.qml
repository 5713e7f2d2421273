import QtQuick
import QtQuick.Controls
import Ostrel.App

// The wizard's closing dialogs: "done" (name, e-mail, what next), "rolledBack" (why, in red)
// and "error" (the failure), each with OK.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property string kind
    property string detail
    property string email
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "botSetupMessageDialog"
    fixedWidth: true

    contentItem: Column {
        spacing: 0
        Label {
            objectName: "botSetupMessageText"
            width: dialog.availableWidth
            wrapMode: Text.Wrap
            font.pixelSize: dialog.kind === "done" ? 15 : 13
            font.weight: dialog.kind === "done" ? Font.DemiBold : Font.Normal
            color: dialog.kind === "rolledBack" ? OstrelThemeColors.textSecondary : OstrelThemeColors.textBody
            text: dialog.text
        }
        SelectableText {
            visible: dialog.email !== ""
            width: dialog.availableWidth
            font.family: "monospace"
            font.pixelSize: 13
            color: OstrelThemeColors.textBody
            text: dialog.email
        }
        Item { width: 1; height: dialog.detail !== "" ? 12 : 0 }
        Label {
            objectName: "botSetupMessageDetail"
            visible: dialog.detail !== ""
            width: dialog.availableWidth
            wrapMode: Text.Wrap
            font.pixelSize: dialog.kind === "rolledBack" ? 12 : 13
            color: dialog.kind === "rolledBack" ? OstrelThemeColors.errorText : OstrelThemeColors.textSecondary
            text: dialog.detail
        }
    }

    actions: [
        AccentTextButton {
            objectName: "botSetupOk"
            text: dialog.ru ? "ОК" : "OK"
            onClicked: dialog.close()
        }
    ]
}
