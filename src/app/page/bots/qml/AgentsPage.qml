import QtQuick
import QtQuick.Controls
import Ostrel.App

// The bots tab: the account's bots grouped by the device that hosts them, the setup of a bot on
// this machine or on a VM, the model providers, and the state of this machine's bots.
Rectangle {
    id: page

    property var routeMatch: null
    property AgentsHolder holder: AgentsHolder {}
    property ProvidersSection providersSection: ProvidersSection {}

    objectName: "agentsPage"
    color: OstrelThemeColors.theme.pageBackground

    Component.onCompleted: holder.start()
    Component.onDestruction: {
        holder.close();
        providersSection.close();
    }

    AppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: AppLocalizations.ru ? "Боты" : "Bots"
    }

    OstrelProgress {
        objectName: "agentsLoading"
        anchors.centerIn: parent
        visible: !page.holder.loaded
    }

    Flickable {
        id: list
        objectName: "agentsList"
        visible: page.holder.loaded
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // The list ends above the "+" button, which therefore never covers a row's buttons.
        anchors.bottomMargin: addBot.height + 2 * addBot.anchors.margins
        contentHeight: content.height + 24
        clip: true
        // Always pullable: a pull past the top reads everything again.
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -60) page.holder.refresh()
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            x: 16
            y: 12
            width: Math.min(list.width - 32, 720)
            spacing: 14

            SectionCard {
                objectName: "setupBanner"
                visible: !page.holder.hasLocalBots
                width: parent.width

                Column {
                    width: parent.width
                    spacing: 10
                    Row {
                        spacing: 10
                        StrokeIcon { name: "robot"; size: 28; color: OstrelThemeColors.accent }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: AppLocalizations.ru ? "Ботов пока нет" : "No bots yet"
                            color: OstrelThemeColors.textStrong
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                        }
                    }
                    Label {
                        width: parent.width
                        text: AppLocalizations.ru
                              ? "Демон-автоответчик на этом компьютере берёт ваши задачи в работу — даже когда приложение закрыто."
                              : "A local auto-responder on this machine takes your tasks — even when the app is closed."
                        color: OstrelThemeColors.textBody
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                    LoadingButton {
                        objectName: "setupBot"
                        width: parent.width
                        fill: true
                        label: AppLocalizations.ru ? "Настроить бота" : "Set up a bot"
                        onRun: page.holder.openSetupWizard()
                    }
                }
            }

            SectionCard {
                objectName: "hostGroups"
                visible: page.holder.hasAgents
                width: parent.width

                Column {
                    width: parent.width
                    Repeater {
                        model: page.holder.entries
                        delegate: Loader {
                            id: line
                            required property var entry
                            required property bool header
                            width: parent.width
                            sourceComponent: header ? headerComponent : tileComponent
                            // A row changed in place keeps its delegate and shows the new values.
                            onLoaded: item.entry = Qt.binding(() => line.entry)
                        }
                    }
                }
            }

            // In line with the cards' edges, which sit inside their own margin.
            ProvidersSectionView {
                x: 16
                width: parent.width - 32
                section: page.providersSection
            }

            Row {
                x: 16
                spacing: 2
                StrokeIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "server"
                    size: 18
                    color: OstrelThemeColors.accent
                }
                AccentTextButton {
                    objectName: "vmBot"
                    text: AppLocalizations.ru ? "Бот на виртуалке" : "Bot on a VM"
                    onClicked: page.holder.openVmBotWizard()
                }
            }

            SectionCard {
                objectName: "daemons"
                visible: page.holder.hasLocalBots
                width: parent.width

                Column {
                    width: parent.width
                    spacing: 10
                    Row {
                        width: parent.width
                        spacing: 8
                        Rectangle {
                            objectName: "daemonsDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: page.holder.running ? "#2E9B4F" : OstrelThemeColors.textDisabled
                        }
                        Label {
                            objectName: "daemonsText"
                            width: parent.width - 16
                            text: page.holder.running
                                  ? (AppLocalizations.ru ? "Боты работают внутри острелы и остановятся вместе с ней"
                                                         : "Bots run inside ostrel and stop together with it")
                                  : (AppLocalizations.ru ? "Боты не поднялись — задачи не подхватываются"
                                                         : "Bots failed to start — tasks are not picked up")
                            color: OstrelThemeColors.textBody
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                    }
                    LoginItemSwitch {
                        width: parent.width
                    }
                    LoadingButton {
                        objectName: "startBots"
                        visible: !page.holder.running
                        width: parent.width
                        fill: true
                        label: AppLocalizations.ru ? "Запустить ботов" : "Start bots"
                        onRun: (button) => page.holder.startDaemonsFromPage(button)
                    }
                }
            }
        }
    }

    // The list's lower edge while it scrolls under it.
    Rectangle {
        visible: list.visible && list.contentHeight > list.height
        anchors.left: list.left
        anchors.right: list.right
        anchors.top: list.bottom
        height: 1
        color: OstrelThemeColors.lineColor
    }

    AbstractButton {
        id: addBot
        objectName: "addBot"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 52
        height: 52
        background: Rectangle {
            radius: 16
            color: OstrelThemeColors.accent
            opacity: parent.down ? 0.85 : 1
        }
        contentItem: Item {
            StrokeIcon { anchors.centerIn: parent; name: "add"; size: 26; stroke: 2.4; color: "white" }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onClicked: page.holder.openSetupWizard()
    }

    Component {
        id: headerComponent
        AgentHostHeader {
            onCoffee: (deviceId, command) => page.holder.sendCoffee(deviceId, command)
        }
    }
    Component {
        id: tileComponent
        AgentListTile {
            onTapped: (agentId) => page.holder.openBotDetails(agentId)
        }
    }
}
