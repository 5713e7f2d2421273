import QtQuick
import QtQuick.Controls
import Ostrel.App

// One runner's tab: its install command, Run, the commands' output and the result.
ScrollView {
    id: root

    property var tab
    property int tabIndex
    property RunnerHelpHolder holder
    readonly property bool ru: AppLocalizations.ru

    objectName: "runnerInstallTab" + tabIndex
    clip: true
    contentWidth: availableWidth

    Column {
        width: root.availableWidth
        spacing: 8

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.Medium
            color: OstrelThemeColors.textBody
            text: root.ru ? "Шаг 1 · Установите консольный клиент — раннер бота (любой из трёх):"
                          : "Step 1 · Install a console client — the bot's runner (any of the three):"
        }

        Rectangle {
            width: parent.width
            height: command.implicitHeight + 16
            radius: 8
            color: OstrelThemeColors.inputPlaque
            SelectableText {
                id: command
                objectName: "installCommand"
                x: 8
                y: 8
                width: parent.width - 16
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: 11
                color: OstrelThemeColors.textSecondary
                text: root.tab ? root.tab.command : ""
            }
        }

        LoadingButton {
            objectName: "installRun"
            enabled: root.tab && !root.tab.running
            label: root.tab && root.tab.running ? "…" : (root.ru ? "Выполнить" : "Run")
            onRun: (button) => root.holder.install(root.tabIndex)
        }

        // The output and the result line below it, closer together than the rest.
        Column {
            width: parent.width
            spacing: 6

            Rectangle {
                objectName: "installOutput"
                visible: root.tab && root.tab.lines.length > 0
                width: parent.width
                height: 110
                radius: 8
                color: OstrelThemeColors.inputPlaque
                ListView {
                    id: output
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    model: root.tab ? root.tab.lines : []
                    onCountChanged: Qt.callLater(positionViewAtEnd)
                    delegate: Label {
                        required property string modelData
                        width: output.width
                        wrapMode: Text.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 10
                        color: OstrelThemeColors.textSecondary
                        text: modelData
                    }
                }
            }

            Row {
                visible: root.tab && root.tab.result !== ""
                width: parent.width
                spacing: 6
                Label {
                    objectName: "installResult"
                    width: parent.width - (restart.visible ? restart.width + 6 : 0)
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: root.tab && root.tab.result !== "ok" ? OstrelThemeColors.errorText
                                                              : OstrelThemeColors.dark ? "#66BB6A" : "#2E7D32"
                    text: root.tab && root.tab.result === "ok"
                          ? (root.ru ? "Установлено. Если мастер не находит клиент — перезапустите приложение (PATH обновляется при старте)."
                                     : "Installed. If the wizard can't find the client, restart the app (PATH refreshes on start).")
                          : (root.ru ? "Не получилось — вывод команд выше." : "Failed — see command output above.")
                }
                AccentTextButton {
                    id: restart
                    objectName: "installRestart"
                    visible: root.tab && root.tab.result === "ok"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 8
                    rightPadding: 8
                    font.pixelSize: 12
                    text: root.ru ? "Перезагрузить приложение" : "Restart the app"
                    contentItem: Row {
                        spacing: 4
                        StrokeIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "restart"
                            size: 16
                            color: OstrelThemeColors.accent
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: restart.text
                            font: restart.font
                            color: OstrelThemeColors.accent
                        }
                    }
                    onClicked: root.holder.restart()
                }
            }
        }
    }
}
