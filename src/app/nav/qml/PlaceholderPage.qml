import QtQuick
import QtQuick.Controls
import Ostrel.App

// A screen that is not built yet: its name and its route's parameters.
Page {
    id: page

    property var routeMatch: ({ page: "", location: "", params: {} })
    // The back of an embedded page (the archive in the shell's pane); none elsewhere.
    property var backAction: null
    readonly property bool ru: AppLocalizations.ru
    readonly property var names: ({
        "LoginPage": ["Вход", "Sign in"],
        "IntroPage": ["Знакомство", "Intro"],
        "BoardPage": ["Доска", "Board"],
        "ArchivePage": ["Архив", "Archive"],
        "ProjectsPage": ["Проекты", "Projects"],
        "LogsPage": ["Логи", "Logs"],
        "PersonalPage": ["Настройки", "Settings"],
        "AgentsPage": ["Боты", "Bots"]
    })
    readonly property var name: names[routeMatch.page] || [routeMatch.page, routeMatch.page]
    readonly property var paramRows: {
        const rows = [];
        for (const key in routeMatch.params)
            rows.push(key + ": " + routeMatch.params[key]);
        return rows.sort();
    }

    background: Rectangle {
        color: OstrelThemeColors.theme.pageBackground
    }

    header: AppBar {
        title: page.ru ? page.name[0] : page.name[1]
        backVisible: page.backAction !== null || (Router.pages.length > 1 && page.routeMatch.params.embedded !== true)
        onBackClicked: page.backAction ? page.backAction() : Router.pop()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 10

        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.ru ? page.name[0] : page.name[1]
            color: OstrelThemeColors.textStrong
            font.pixelSize: 20
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.ru ? "Этот экран появится в следующих версиях." : "This screen comes in a later version."
            color: OstrelThemeColors.textSecondary
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
        Rectangle {
            visible: page.paramRows.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, paramColumn.implicitWidth + 32)
            height: paramColumn.implicitHeight + 20
            radius: 10
            color: OstrelThemeColors.inputPlaque

            Column {
                id: paramColumn
                x: 16
                y: 10
                spacing: 2

                Repeater {
                    model: page.paramRows
                    Label {
                        objectName: "placeholderParam"
                        required property string modelData
                        text: modelData
                        color: OstrelThemeColors.textBody
                        font.family: "monospace"
                        font.pixelSize: 13
                    }
                }
            }
        }
    }
}
