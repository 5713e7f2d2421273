import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.App

// How to install a runner and connect models: a tab per runner with its install command and a
// Run button that installs from inside the app, then the two steps that follow. Closing it
// stops no installation; their output is dropped.
OstrelAlertDialog {
    id: dialog

    property Item openerPage
    property RunnerHelpHolder holder: RunnerHelpHolder {}
    readonly property bool ru: AppLocalizations.ru
    // The tab shown.
    property int shownTab: 0

    signal answered(var value)

    objectName: "runnerHelpDialog"
    titleText: ru ? "Как поставить клиент и подключить модели" : "How to install a client and connect models"
    width: Math.min(580 + leftPadding + rightPadding, roomWidth)

    contentItem: Column {
        spacing: 12

        TabBar {
            id: tabs
            objectName: "runnerTabs"
            width: parent.width
            background: null
            // By count, not by the tabs' list: a new list on every output line would remake
            // the tabs and their pages.
            Repeater {
                model: dialog.holder.tabs.length
                TabButton {
                    required property int index
                    objectName: "runnerTab" + index
                    width: implicitWidth
                    text: dialog.holder.tabs[index].title
                    onClicked: dialog.shownTab = index
                    contentItem: Label {
                        text: parent.text
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: dialog.shownTab === parent.index ? OstrelThemeColors.accent
                                                                   : OstrelThemeColors.textSecondary
                    }
                    background: Rectangle {
                        color: "transparent"
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 2
                            color: OstrelThemeColors.accent
                            visible: dialog.shownTab === parent.parent.index
                        }
                    }
                }
            }
        }

        StackLayout {
            width: parent.width
            height: 300
            currentIndex: dialog.shownTab
            Repeater {
                model: dialog.holder.tabs.length
                RunnerInstallTab {
                    required property int index
                    tab: dialog.holder.tabs[index]
                    tabIndex: index
                    holder: dialog.holder
                }
            }
        }

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.Medium
            color: OstrelThemeColors.textBody
            text: dialog.ru
                  ? "Шаг 2 · Модели GLM по подписке (GLM Coding Plan): внизу вкладки «Боты» нажмите «Провайдеры моделей» → «Добавить» → шаблон «Z.AI (GLM)» → вставьте ключ подписки → «Проверить» → «Сохранить»."
                  : "Step 2 · GLM models via subscription (GLM Coding Plan): at the bottom of the Bots tab tap 'Model providers' → 'Add' → the 'Z.AI (GLM)' preset → paste your subscription key → 'Check' → 'Save'."
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.Medium
            color: OstrelThemeColors.textBody
            text: dialog.ru
                  ? "Шаг 3 · Вернитесь в мастер: раннер (codex/claude/opencode) → провайдер Z.AI (GLM) → модель из списка. Ключ уйдёт прогонам окружением, глобальные конфиги клиентов не трогаются."
                  : "Step 3 · Back in the wizard: runner (codex/claude/opencode) → Z.AI (GLM) provider → model from the list. The key reaches runs via environment; global client configs stay untouched."
        }
    }

    actions: [
        AccentTextButton {
            objectName: "runnerHelpClose"
            text: dialog.ru ? "Закрыть" : "Close"
            onClicked: dialog.close()
        }
    ]

    // The dialog seam that opened it deletes it once closed.
    Component.onDestruction: holder.close()
}
