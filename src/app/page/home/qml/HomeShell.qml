import QtQuick
import QtQuick.Controls
import Ostrel.App

// The signed-in user's main screen: the Tasks, Bots and Settings tabs with a rail on the left
// when there is room, else a bottom bar; in a wide shell the Tasks tab is the projects list
// beside a pane that shows the selected board.
Item {
    id: shell

    property var routeMatch: ({ params: {} })
    readonly property HomeShellHolder holder: HomeShellHolder {}
    readonly property bool rail: holder.railFor(width, height)
    readonly property bool split: holder.splitFor(width, height)
    readonly property var tabNames: AppLocalizations.ru ? ["Задачи", "Боты", "Настройки"]
                                                        : ["Tasks", "Bots", "Settings"]
    readonly property var tabIcons: ["tasks", "bots", "settings"]

    objectName: "homeShell"

    function tabLooksCurrent(index) { return holder.currentTab === index; }

    Component.onCompleted: {
        const params = routeMatch.params || {};
        holder.start(params.tab === "settings" ? 2 : 0, params.initialPath || "");
        holder.setSplitShown(split);
    }
    Component.onDestruction: holder.close()
    onSplitChanged: holder.setSplitShown(split)

    Rectangle {
        anchors.fill: parent
        color: OstrelThemeColors.theme.pageBackground
    }

    Rectangle {
        id: railBar
        objectName: "navigationRail"
        visible: shell.rail
        width: shell.rail ? 80 : 0
        height: parent.height
        color: OstrelThemeColors.theme.railBackground

        Column {
            y: 8
            width: parent.width

            Repeater {
                model: 3

                Item {
                    id: railTab

                    required property int index
                    readonly property bool current: shell.holder.currentTab === index

                    objectName: "railTab" + index
                    width: parent.width
                    height: railColumn.height + 32

                    Rectangle {
                        anchors.centerIn: parent
                        width: 64
                        height: parent.height - 8
                        radius: 32
                        color: OstrelThemeColors.accent
                        opacity: railTap.pressed ? 0.12 : railTap.containsMouse ? 0.04 : 0
                    }
                    Column {
                        id: railColumn
                        anchors.centerIn: parent
                        spacing: 4

                        AppIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: shell.tabIcons[railTab.index]
                            filled: railTab.current
                            size: 22
                            color: railTab.current ? OstrelThemeColors.accent : OstrelThemeColors.textSecondary
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: shell.tabNames[railTab.index]
                            font.pixelSize: 12
                            font.weight: railTab.current ? Font.DemiBold : Font.Normal
                            color: railTab.current ? OstrelThemeColors.accent : OstrelThemeColors.textSecondary
                        }
                    }
                    MouseArea {
                        id: railTap
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: shell.holder.onTab(railTab.index)
                    }
                }
            }
        }
    }

    Rectangle {
        id: railLine
        visible: shell.rail
        x: railBar.width
        width: shell.rail ? 1 : 0
        height: parent.height
        color: OstrelThemeColors.lineColor
    }

    Item {
        id: content
        x: railBar.width + railLine.width
        width: parent.width - x
        height: parent.height - bottomBar.height

        // Tasks: the split view in a wide shell, else the projects list alone.
        Item {
            objectName: "tasksTab"
            anchors.fill: parent
            visible: shell.holder.currentTab === 0

            Loader {
                anchors.fill: parent
                active: shell.split
                sourceComponent: splitView
            }
            Loader {
                anchors.fill: parent
                active: !shell.split
                Component.onCompleted: setSource(AppNavigation.pageSource("ProjectsPage"),
                                                 { routeMatch: { page: "ProjectsPage", location: "/", params: {} } })
            }
        }
        Loader {
            objectName: "botsTab"
            anchors.fill: parent
            visible: shell.holder.currentTab === 1
            active: shell.holder.visitedTabs.indexOf(1) >= 0
            onActiveChanged: if (active) setSource(AppNavigation.pageSource("AgentsPage"),
                                                  { routeMatch: { page: "AgentsPage", location: "/", params: {} } })
        }
        Loader {
            objectName: "settingsTab"
            anchors.fill: parent
            visible: shell.holder.currentTab === 2
            active: shell.holder.visitedTabs.indexOf(2) >= 0
            onActiveChanged: if (active) setSource(AppNavigation.pageSource("PersonalPage"),
                                                  { routeMatch: { page: "PersonalPage", location: "/personal", params: {} } })
        }
    }

    Rectangle {
        id: bottomBar
        objectName: "bottomBar"
        visible: !shell.rail
        y: parent.height - height
        width: parent.width
        height: shell.rail ? 0 : 64
        color: OstrelThemeColors.theme.bottomBarBackground

        Rectangle {
            width: parent.width
            height: 1
            color: OstrelThemeColors.lineColor
        }
        Row {
            anchors.fill: parent

            Repeater {
                model: 3

                Item {
                    id: barItem

                    required property int index
                    readonly property bool current: shell.holder.currentTab === index

                    objectName: "barTab" + index
                    width: bottomBar.width / 3
                    height: bottomBar.height

                    Column {
                        anchors.centerIn: parent
                        spacing: 3

                        AppIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: shell.tabIcons[barItem.index]
                            filled: barItem.current
                            size: 22
                            color: barItem.current ? OstrelThemeColors.accent : OstrelThemeColors.theme.bottomBarUnselected
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: shell.tabNames[barItem.index]
                            font.pixelSize: 12
                            font.weight: barItem.current ? Font.DemiBold : Font.Normal
                            color: barItem.current ? OstrelThemeColors.accent : OstrelThemeColors.theme.bottomBarUnselected
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: shell.holder.onTab(barItem.index)
                    }
                }
            }
        }
    }

    Component {
        id: splitView

        Item {
            id: split

            readonly property real upper: shell.holder.upperLimitFor(width, shell.width)
            readonly property real projectsWidth: {
                shell.holder.pane;
                return shell.holder.paneWidthFor(width, shell.width);
            }
            readonly property var pane: shell.holder.pane
            // The pane's project by id: the board's once loaded (it follows its project through a
            // change of key, which the pane's key does not), else the one the pane was opened with.
            readonly property string paneProjectId: {
                const board = paneLoader.item ? paneLoader.item.holder : null;
                return board && board.boardProjectId !== "" ? board.boardProjectId : pane.projectId;
            }
            // The list has loaded without a project: nothing will open in the pane by itself.
            property bool noProjects: false

            objectName: "splitView"

            Loader {
                id: projects
                width: split.projectsWidth
                height: parent.height
                Component.onCompleted: setSource(AppNavigation.pageSource("ProjectsPage"), {
                    routeMatch: { page: "ProjectsPage", location: "/", params: {} },
                    openBoard: (key, projectId) => shell.holder.openBoard(key, projectId),
                    openBotsBoard: () => shell.holder.openBotsBoard(),
                    projectsHook: (list) => {
                        split.noProjects = list.length === 0;
                        if (list.length > 0)
                            shell.holder.autoSelectFirst(list[0].key, list[0].projectId);
                    }
                })

                // The pane's board is the projects list's selection; a task's opens its project.
                Binding {
                    target: projects.item
                    when: projects.status === Loader.Ready
                    property: "selectedKey"
                    value: split.pane.open && !split.pane.bots ? split.pane.key.split("-")[0] : ""
                }
                Binding {
                    target: projects.item
                    when: projects.status === Loader.Ready
                    property: "selectedProjectId"
                    value: split.pane.open && !split.pane.bots ? split.paneProjectId : ""
                }
                Binding {
                    target: projects.item
                    when: projects.status === Loader.Ready
                    property: "myTasksSelected"
                    value: split.pane.open && !split.pane.bots && split.pane.key === ""
                }
                Binding {
                    target: projects.item
                    when: projects.status === Loader.Ready
                    property: "botsSelected"
                    value: split.pane.open && split.pane.bots
                }
            }

            Item {
                objectName: "pane"
                x: split.projectsWidth
                width: parent.width - x
                height: parent.height

                OstrelProgress {
                    objectName: "paneProgress"
                    anchors.centerIn: parent
                    visible: !split.pane.open && !split.noProjects
                }
                Loader {
                    id: paneLoader
                    objectName: "paneContent"

                    property int shownGeneration: -1

                    anchors.fill: parent
                    function show() {
                        const pane = split.pane;
                        if (!pane.open || pane.generation === shownGeneration)
                            return;
                        shownGeneration = pane.generation;
                        const page = pane.bots ? "BoardPage" : pane.archive && pane.key !== "" ? "ArchivePage" : "BoardPage";
                        const params = { embedded: true };
                        if (pane.bots)
                            params.bots = true;
                        if (pane.key !== "")
                            params.taskKey = pane.key;
                        if (pane.commentId !== "")
                            params.commentId = pane.commentId;
                        if (pane.projectId !== "" && !pane.archive)
                            params.projectId = pane.projectId;
                        const properties = { routeMatch: { page: page, location: "", params: params } };
                        if (page === "ArchivePage")
                            properties.backAction = () => shell.holder.archiveBack();
                        setSource(AppNavigation.pageSource(page), properties);
                    }
                    Component.onCompleted: show()
                    Connections {
                        target: shell.holder
                        function onStateChanged() { paneLoader.show(); }
                    }
                }
            }

            PaneDivider {
                height: parent.height
                seam: split.projectsWidth
                upper: split.upper
                onMoved: (width) => shell.holder.dragTo(width, split.upper)
                onEnded: shell.holder.dragEnded()
            }
        }
    }
}
