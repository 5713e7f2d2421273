import QtQuick
import QtQuick.Controls
import Ostrel.App

// The signed-in user's first screen: the personal and bots boards, the projects, a search over
// the tasks and comments of the replica, the sync problem chip and "+" for a new project. Alone
// (the narrow shell) taps navigate; in the wide shell they open the board in the side pane.
Rectangle {
    id: page

    property var routeMatch: null
    property ProjectsHolder holder: ProjectsHolder {}
    property SyncTitleHolder titleHolder: SyncTitleHolder {}
    property SyncChipHolder chipHolder: SyncChipHolder {}
    // Given by the wide shell only: open-board (key, project id; both empty for the personal
    // board), open-bots-board, the selection it shows and the hook for every loaded list. The
    // selected project is marked by its id when the shell knows it: its key may have changed.
    property var openBoard: null
    property var openBotsBoard: null
    property string selectedKey: ""
    property string selectedProjectId: ""
    property bool myTasksSelected: false
    property bool botsSelected: false
    property var projectsHook: null
    readonly property bool standingAlone: openBoard === null
    readonly property color selectedRowColor: Qt.rgba(1, 0, 0x5C / 255, 0.06)
    readonly property string query: searchField.text.trim()

    objectName: "projectsPage"
    color: OstrelThemeColors.theme.pageBackground

    Component.onCompleted: holder.start()
    Component.onDestruction: holder.close()

    function editProject(projectId, afterSave) {
        const dialog = editDialog.createObject(Overlay.overlay, { projectId: projectId, afterSave: afterSave });
        dialog.open();
        return dialog;
    }
    function viewProject(projectId, afterLeft) {
        const dialog = infoDialog.createObject(Overlay.overlay, { projectId: projectId, afterLeft: afterLeft });
        dialog.open();
        return dialog;
    }
    function closeSearch() {
        searchField.text = "";
        searchField.focus = false;
    }

    Connections {
        target: page.holder
        function onProjectsLoaded() {
            if (page.projectsHook)
                page.projectsHook(page.holder.projectList());
        }
        function onSearchClosing() { page.closeSearch(); }
    }

    Component {
        id: editDialog
        EditProjectDialog {}
    }
    Component {
        id: infoDialog
        ProjectInfoDialog {}
    }

    AppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        titleContent: SyncAwareTitle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            holder: page.titleHolder
        }

        Item {
            objectName: "problemChip"
            visible: page.holder.problemChip
            anchors.verticalCenter: parent.verticalCenter
            width: chip.implicitWidth
            height: chip.implicitHeight

            SyncStatusChip {
                id: chip
                anchors.fill: parent
                holder: page.chipHolder
            }
        }
        Item {
            // The "+" at the bar's right edge as before: 16 from it, 10 from the chip.
            anchors.verticalCenter: parent.verticalCenter
            width: 42
            height: 28

            AbstractButton {
                objectName: "newProject"
                x: 6
                width: 28
                height: 28
                hoverEnabled: true
                background: Rectangle {
                    radius: 7
                    color: OstrelThemeColors.accent
                    opacity: parent.down ? 0.8 : 1
                }
                contentItem: Item {
                    StrokeIcon {
                        anchors.centerIn: parent
                        name: "add"
                        size: 20
                        stroke: 2.4
                        color: "white"
                    }
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                onClicked: page.editProject("", () => page.holder.reload())
            }
        }
    }

    Item {
        id: body
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        OstrelProgress {
            objectName: "projectsLoading"
            anchors.centerIn: parent
            visible: !page.holder.loaded && !page.holder.firstFillInProgress
        }

        Column {
            objectName: "firstFill"
            anchors.centerIn: parent
            spacing: 14
            visible: page.holder.firstFillInProgress && page.holder.count === 0

            OstrelProgress {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 40
                strokeWidth: 3
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: AppLocalizations.ru ? "Синхронизируем данные…" : "Syncing your data…"
                color: OstrelThemeColors.textFaint
                font.pixelSize: 13
            }
        }

        Item {
            id: searchList
            objectName: "projectsSearchList"
            anchors.fill: parent
            visible: page.holder.loaded && !(page.holder.firstFillInProgress && page.holder.count === 0)

            Rectangle {
                id: searchBox
                x: 12
                y: 12
                width: parent.width - 24
                height: 40
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: searchField.activeFocus ? OstrelThemeColors.accent : OstrelThemeColors.lineColor

                StrokeIcon {
                    id: searchIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 18
                    color: OstrelThemeColors.textFaint
                }
                TextField {
                    id: searchField
                    objectName: "projectsSearch"
                    anchors.left: searchIcon.right
                    anchors.leftMargin: 6
                    anchors.right: clear.visible ? clear.left : parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 2
                    rightPadding: 2
                    // Russian in both languages.
                    placeholderText: "Задачи, комментарии"
                    placeholderTextColor: OstrelThemeColors.textFaint
                    color: OstrelThemeColors.textStrong
                    selectionColor: OstrelThemeColors.theme.textSelection
                    selectedTextColor: OstrelThemeColors.textStrong
                    font.pixelSize: 15
                    // Qt's default 32,767 would cut a pasted query without a word.
                    maximumLength: 2147483647
                    background: null
                    cursorDelegate: Rectangle {
                        width: 2
                        color: OstrelThemeColors.accent
                        visible: searchField.cursorVisible
                    }
                    Keys.onReturnPressed: focus = false
                    Keys.onEnterPressed: focus = false
                }
                AppIcon {
                    id: clear
                    objectName: "projectsSearchClear"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: page.query !== ""
                    name: "close"
                    size: 18
                    color: OstrelThemeColors.textTertiary

                    TapHandler { onTapped: searchField.text = "" }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }

            SearchResultsList {
                objectName: "projectsSearchResults"
                anchors.top: searchBox.bottom
                anchors.topMargin: 8
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                visible: page.query !== ""
                query: page.query
                // Every rebuild asks the replica again: a reload changes the state.
                hits: {
                    page.holder.count;
                    page.holder.botTasks;
                    return page.query === "" ? [] : page.holder.search(page.query);
                }
                onTapped: (hit) => page.holder.openHit(hit.link)
            }

            Row {
                id: boards
                objectName: "boardEntries"
                visible: page.query === ""
                anchors.top: searchBox.bottom
                anchors.topMargin: 8
                x: 12
                width: parent.width - 24
                height: 36

                Repeater {
                    model: page.holder.botTasks ? ["mine", "bots"] : ["mine"]

                    AbstractButton {
                        id: entry

                        required property string modelData
                        readonly property bool bots: modelData === "bots"
                        readonly property bool selected: bots ? page.botsSelected : page.myTasksSelected

                        objectName: bots ? "botTasksEntry" : "myTasksEntry"
                        width: boards.width / (page.holder.botTasks ? 2 : 1)
                        height: boards.height
                        hoverEnabled: true
                        text: bots ? (AppLocalizations.ru ? "Задачи ботов" : "Bot Tasks")
                                   : (AppLocalizations.ru ? "Мои задачи" : "My Tasks")
                        background: Rectangle {
                            radius: 8
                            color: entry.selected ? page.selectedRowColor
                                 : entry.down ? OstrelThemeColors.theme.highlight
                                 : entry.hovered ? OstrelThemeColors.theme.hover : "transparent"
                        }
                        contentItem: Label {
                            text: entry.text
                            color: OstrelThemeColors.accent
                            font.pixelSize: 15
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        onClicked: {
                            if (entry.bots) {
                                if (page.standingAlone)
                                    page.holder.openBotTasks();
                                else
                                    page.openBotsBoard();
                            } else if (page.standingAlone) {
                                page.holder.openMyTasks();
                            } else {
                                page.openBoard("", "");
                            }
                        }
                    }
                }
            }

            ListView {
                id: projectRows
                objectName: "projectRows"
                visible: page.query === ""
                anchors.top: boards.bottom
                anchors.topMargin: 4
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                bottomMargin: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: page.holder.rows
                ScrollBar.vertical: ScrollBar {}

                delegate: AbstractButton {
                    id: row

                    required property string projectId
                    required property string projectKey
                    required property string name
                    required property string timeLabel
                    required property int unread
                    required property int mentions
                    readonly property bool selected: page.selectedProjectId !== ""
                                                     ? projectId === page.selectedProjectId
                                                     : projectKey === page.selectedKey

                    objectName: "projectRow"
                    width: ListView.view.width
                    height: 54
                    hoverEnabled: true
                    background: Rectangle {
                        color: row.selected ? page.selectedRowColor
                             : row.down ? OstrelThemeColors.theme.highlight
                             : row.hovered ? OstrelThemeColors.theme.hover : "transparent"
                    }
                    contentItem: Item {
                        Label {
                            objectName: "projectTitle"
                            x: 16
                            width: row.width - 32 - side.width
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.StyledText
                            text: "<font color=\"" + OstrelThemeColors.accent + "\">" + page.escaped(row.projectKey)
                                  + ": </font>" + page.escaped(row.name)
                            color: OstrelThemeColors.textStrong
                            font.pixelSize: 15
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Column {
                            id: side
                            // A fifth of the row, widened for a time that needs more in a
                            // narrow list ("yesterday", "dd.MM.yy").
                            x: row.width - 16 - width
                            width: Math.max((row.width - 32) / 5, time.implicitWidth)
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4

                            Label {
                                id: time
                                objectName: "projectTime"
                                visible: row.timeLabel !== ""
                                width: parent.width
                                horizontalAlignment: Text.AlignRight
                                text: row.timeLabel
                                color: OstrelThemeColors.textTertiary
                                font.pixelSize: 12
                            }
                            Row {
                                anchors.right: parent.right
                                spacing: 4
                                visible: row.mentions > 0 || row.unread > 0

                                MentionBadge {
                                    objectName: "projectMention"
                                    visible: row.mentions > 0
                                }
                                UnreadBadge {
                                    objectName: "projectUnread"
                                    anchors.verticalCenter: parent.verticalCenter
                                    unread: row.unread
                                }
                            }
                        }
                    }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    onClicked: {
                        if (page.standingAlone)
                            page.holder.openProject(row.projectKey, row.projectId);
                        else
                            page.openBoard(row.projectKey, row.projectId);
                    }
                }
            }
        }
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }
}
