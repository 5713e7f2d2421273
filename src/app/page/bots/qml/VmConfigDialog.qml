import QtQuick
import QtQuick.Controls
import Ostrel.App

// "Bot on a VM", second step: the configuration to put on that machine, with its copy button.
OstrelAlertDialog {
    id: dialog

    property string config

    signal answered(var value)

    objectName: "vmConfigDialog"
    fixedWidth: true
    titleText: AppLocalizations.ru ? "Бот на виртуалке" : "Bot on a VM"

    contentItem: Column {
        spacing: 12
        Label {
            width: parent.width
            text: AppLocalizations.ru ? "Готовый конфиг — положите на VM в ~/.ostrel/agents/<имя>/config.json:"
                                      : "Ready-made config — put it on the VM as ~/.ostrel/agents/<name>/config.json:"
            textFormat: Text.PlainText
            color: OstrelThemeColors.textBody
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Rectangle {
            width: parent.width
            height: configText.implicitHeight + 20
            radius: 8
            color: OstrelThemeColors.inputPlaque

            SelectableText {
                id: configText
                objectName: "vmConfigText"
                x: 10
                y: 10
                width: parent.width - 50
                text: dialog.config
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 11
                color: OstrelThemeColors.textBody
                wrapMode: Text.WrapAnywhere
            }
            CopyToClipboardIcon {
                objectName: "vmConfigCopy"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 4
                copyText: dialog.config
            }
        }
        Label {
            width: parent.width
            text: AppLocalizations.ru
                  ? "Папку назовите латиницей без пробелов; workdir и путь раннера поправьте под машину, затем запустите ostrel-agent с этим конфигом."
                  : "Name the folder in latin letters without spaces; adjust workdir and the runner path for that machine, then run ostrel-agent with this config."
            color: OstrelThemeColors.textSecondary
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    actions: [
        AccentTextButton {
            objectName: "vmConfigOk"
            text: AppLocalizations.ru ? "ОК" : "OK"
            onClicked: dialog.answered(true)
        }
    ]
}
