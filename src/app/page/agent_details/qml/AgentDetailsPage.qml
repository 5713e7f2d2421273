import QtQuick
import QtQuick.Controls
import Ostrel.App

// One bot: its name with rename, its e-mail, its rules; for a bot configured on this machine
// its settings, the console command and its log; at the bottom, delete.
Rectangle {
    id: page

    property var routeMatch: null
    property AgentDetailsHolder holder: AgentDetailsHolder {}
    readonly property var details: holder.state
    readonly property bool ru: AppLocalizations.ru

    objectName: "agentDetailsPage"
    color: OstrelThemeColors.theme.pageBackground

    Component.onCompleted: if (routeMatch) holder.open(routeMatch.params)
    Component.onDestruction: holder.close()

    AppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.details.title || ""
        backVisible: true
        onBackClicked: Router.pop()
    }

    Flickable {
        id: scroll
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.height + 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: scroll.width

            // Header.
            Column {
                width: parent.width
                topPadding: 20
                bottomPadding: 8
                spacing: 0

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 64
                    height: 64
                    radius: 32
                    color: Qt.rgba(OstrelThemeColors.textStrong.r, OstrelThemeColors.textStrong.g,
                                   OstrelThemeColors.textStrong.b, 0.06)
                    AppIcon {
                        anchors.centerIn: parent
                        name: "bots"
                        size: 34
                        color: OstrelThemeColors.textTertiary
                    }
                }
                Item { width: 1; height: 10 }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4
                    Label {
                        objectName: "agentName"
                        text: page.details.name || ""
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        color: OstrelThemeColors.textStrong
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    ToolButton {
                        objectName: "agentRename"
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 30
                        implicitHeight: 30
                        ToolTip.visible: hovered
                        ToolTip.text: page.ru ? "Переименовать" : "Rename"
                        contentItem: Label {
                            text: "✎"
                            font.pixelSize: 18
                            color: "#FF005C"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: null
                        onClicked: page.holder.rename()
                    }
                }
                Item { width: 1; height: 2 }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4
                    SelectableText {
                        objectName: "agentEmail"
                        text: page.details.email || ""
                        font.family: "monospace"
                        font.pixelSize: 12
                        color: OstrelThemeColors.textSecondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    CopyToClipboardIcon {
                        objectName: "agentEmailCopy"
                        anchors.verticalCenter: parent.verticalCenter
                        iconSize: 15
                        iconColor: OstrelThemeColors.textTertiary
                        copyText: page.details.email || ""
                    }
                }
                Item { width: 1; height: 8 }
                Label {
                    width: parent.width - 32
                    x: 16
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: OstrelThemeColors.textSecondary
                    text: page.ru ? "Email бота — приглашайте его в проекты как обычного участника."
                                  : "Bot email — invite it to projects as a regular participant."
                }
            }

            SectionCard {
                objectName: "rulesCard"
                width: parent.width
                title: page.ru ? "Правила" : "Rules"
                Column {
                    width: parent.width
                    Label {
                        objectName: "agentRules"
                        width: parent.width
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: page.details.noRules ? OstrelThemeColors.textFaint : OstrelThemeColors.textBody
                        text: page.details.rules || ""
                    }
                    Item { width: 1; height: 10 }
                    LoadingButton {
                        objectName: "editRules"
                        width: parent.width
                        fill: true
                        label: page.ru ? "Изменить правила" : "Edit rules"
                        onRun: (button) => page.holder.editRules(button)
                    }
                }
            }

            SectionCard {
                objectName: "settingsCard"
                visible: page.details.hasConfig === true
                width: parent.width
                title: page.ru ? "Бот на этом компьютере" : "Bot on this machine"
                Column {
                    width: parent.width
                    Repeater {
                        model: [
                            { label: page.ru ? "Раннер" : "Runner", value: page.details.runner, mono: false },
                            { label: page.ru ? "Провайдер" : "Provider", value: page.details.provider, mono: false },
                            { label: page.ru ? "Модель" : "Model", value: page.details.model, mono: false },
                            { label: page.ru ? "Каталог" : "Directory", value: page.details.directory, mono: true },
                            { label: page.ru ? "Контекст проекта" : "Project context", value: page.details.tokens, mono: false }
                        ]
                        AgentSettingRow {
                            required property var modelData
                            width: parent.width
                            label: modelData.label
                            value: modelData.value || ""
                            monospace: modelData.mono
                        }
                    }
                    Item { width: 1; height: 10 }
                    LoadingButton {
                        objectName: "changeSettings"
                        width: parent.width
                        fill: true
                        enabled: !page.holder.busy
                        label: page.ru ? "Изменить настройки" : "Change settings"
                        onRun: (button) => page.holder.changeSettings(button)
                    }
                }
            }

            SectionCard {
                objectName: "consoleCard"
                visible: page.details.hasConfig === true
                width: parent.width
                title: page.ru ? "Консольная сессия" : "Console session"
                Column {
                    width: parent.width
                    Label {
                        width: parent.width
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: OstrelThemeColors.textSecondary
                        text: page.ru ? "Скопируйте команду и вставьте в терминал — MCP этого бота подключится сам:"
                                      : "Copy the command and paste it into a terminal — this bot's MCP connects on its own:"
                    }
                    Item { width: 1; height: 8 }
                    Rectangle {
                        width: parent.width
                        height: Math.max(consoleText.implicitHeight, 24) + 16
                        radius: 8
                        color: OstrelThemeColors.inputPlaque
                        SelectableText {
                            id: consoleText
                            objectName: "consoleCommand"
                            x: 8
                            y: 8
                            width: parent.width - 44
                            wrapMode: TextEdit.WrapAnywhere
                            font.family: "monospace"
                            font.pixelSize: 11
                            color: OstrelThemeColors.textBody
                            text: page.details.console || ""
                        }
                        CopyToClipboardIcon {
                            objectName: "consoleCopy"
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            iconSize: 16
                            copyText: page.details.consoleCopy || ""
                        }
                    }
                }
            }

            SectionCard {
                objectName: "logCard"
                visible: page.details.hasConfig === true
                width: parent.width
                title: page.ru ? "Лог демона" : "Daemon log"
                trailing: AccentTextButton {
                    objectName: "logRefresh"
                    font.pixelSize: 12
                    text: page.ru ? "Обновить" : "Refresh"
                    onClicked: page.holder.refreshLog()
                }
                Column {
                    width: parent.width
                    Rectangle {
                        width: parent.width
                        height: Math.min(logText.implicitHeight + 20, 220)
                        radius: 8
                        color: Qt.rgba(0, 0, 0, 0.87)
                        Flickable {
                            objectName: "logScroll"
                            anchors.fill: parent
                            anchors.margins: 10
                            contentHeight: logText.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            // The tail opens, and stays after a refresh, at its newest line.
                            onContentHeightChanged: contentY = Math.max(0, contentHeight - height)
                            onHeightChanged: contentY = Math.max(0, contentHeight - height)
                            SelectableText {
                                id: logText
                                objectName: "logTail"
                                width: parent.width
                                wrapMode: TextEdit.WrapAnywhere
                                font.family: "monospace"
                                font.pixelSize: 11
                                color: Qt.rgba(1, 1, 1, 0.7)
                                text: page.details.logTail ? page.details.logTail
                                      : (page.ru ? "Лога ещё нет — демон не запускался." : "No log yet — the daemon has not run.")
                            }
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: deleteButton.height + 28
                AbstractButton {
                    id: deleteButton
                    objectName: "deleteBot"
                    x: 16
                    y: 20
                    width: parent.width - 32
                    height: 40
                    contentItem: Label {
                        text: "🗑 " + (page.ru ? "Удалить бота" : "Delete bot")
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: "#E53935"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: "#E53935"
                        opacity: deleteButton.hovered ? 0.08 : 0
                    }
                    onClicked: page.holder.deleteBot()
                }
            }
        }
    }
}
