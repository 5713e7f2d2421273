import QtQuick
import QtQuick.Controls
import Ostrel.App

// One board: a project's (by its key or a task's key), the viewer's own, or the bots'. A
// project's board splits into the working pane (rows per performer, the "Archive" drop
// button) over the lower pane, with the search panel over its top and "+" for a new task.
Rectangle {
    id: page

    property var routeMatch: ({ page: "BoardPage", location: "", params: {} })
    property BoardHolder holder: BoardHolder {}
    readonly property var params: routeMatch && routeMatch.params ? routeMatch.params : ({})
    readonly property bool embedded: params.embedded === true
    // A project's board, told by the route as the page is made: its tables have their grids
    // from the start, and the other board kind's table none.
    readonly property bool hasKey: params.taskKey !== undefined && params.taskKey !== ""

    objectName: "boardPage"
    color: OstrelThemeColors.theme.pageBackground

    Component.onCompleted: {
        if (params.taskKey !== undefined)
            holder.key = params.taskKey;
        if (params.commentId !== undefined)
            holder.commentId = params.commentId;
        if (params.projectId !== undefined)
            holder.projectId = params.projectId;
        if (params.bots === true)
            holder.bots = true;
        holder.start();
    }
    Component.onDestruction: holder.close()

    function tapTitle() {
        const dialog = (holder.viewerRole === "lead" ? editDialog : infoDialog).createObject(Overlay.overlay, {
            projectId: holder.boardProjectId
        });
        if (holder.viewerRole !== "lead")
            dialog.afterLeft = () => AppNavigation.popUntilProjects();
        dialog.open();
    }

    Component {
        id: editDialog
        EditProjectDialog {}
    }
    Component {
        id: infoDialog
        ProjectInfoDialog {}
    }

    BoardAppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        z: 2
        showBack: !page.embedded
        titleText: page.holder.shown === "board" ? page.holder.title : ""
        subtitleText: page.holder.shown === "board" && page.hasKey ? page.holder.participantsText : ""
        titleTappable: page.holder.shown === "board" && page.hasKey && page.holder.viewerRole !== ""
        onBack: Router.pop()
        onTitleTapped: page.tapTitle()

        BoardIconButton {
            objectName: "boardSearchButton"
            visible: page.holder.shown === "board" && page.hasKey
            iconName: "search"
            onClicked: page.holder.toggleSearch()
        }
        BoardIconButton {
            objectName: "boardArchiveButton"
            visible: page.holder.shown === "board" && page.hasKey
            iconName: "archive"
            unread: page.holder.archiveUnread
            onClicked: page.holder.openArchive()
        }
    }

    BoardStateView {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        holder: page.holder

        // Only the shown board kind's tables follow the grids: a hidden table would make its
        // rows and cards all the same.
        TaskTable {
            objectName: "personalTable"
            anchors.fill: parent
            visible: !page.hasKey
            holder: page.holder
            grid: page.hasKey ? null : page.holder.working
        }

        SplitView {
            id: split
            objectName: "boardSplit"
            anchors.fill: parent
            visible: page.hasKey
            orientation: Qt.Vertical

            handle: Rectangle {
                objectName: "boardDivider"
                implicitHeight: 10
                color: OstrelThemeColors.theme.divider
                HoverHandler { cursorShape: Qt.SizeVerCursor }
            }
            onResizingChanged: {
                if (!resizing && split.height > 0)
                    page.holder.onDividerDrag(lowerPane.height / split.height);
            }

            Item {
                id: workingPane
                objectName: "workingPane"
                SplitView.fillHeight: true

                TaskTable {
                    objectName: "workingTable"
                    anchors.fill: parent
                    holder: page.holder
                    grid: page.hasKey ? page.holder.working : null
                    bottomRoom: archiveArea.height
                }
                // Laid over the pane's bottom, centred in the rightmost 10 of its 32 parts.
                Item {
                    id: archiveArea
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    width: parent.width * 10 / 32
                    height: archiveDrop.height + 16
                    ArchiveDropButton {
                        id: archiveDrop
                        anchors.verticalCenter: parent.verticalCenter
                        // Centred, but in a narrow window never past the pane's right edge.
                        x: Math.min((parent.width - width) / 2, parent.width - width - 8)
                        holder: page.holder
                    }
                }
            }
            Item {
                id: lowerPane
                objectName: "lowerPane"
                SplitView.preferredHeight: split.height * page.holder.lowerPaneWeight
                SplitView.minimumHeight: split.height * 0.05

                TaskTable {
                    objectName: "lowerTable"
                    anchors.fill: parent
                    holder: page.holder
                    grid: page.hasKey ? page.holder.lower : null
                }
            }
        }

        BoardSearchOverlay {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            z: 3
            holder: page.holder
        }

        RoundButton {
            objectName: "newTask"
            visible: page.hasKey
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            width: 52
            height: 52
            z: 2
            onClicked: page.holder.addTask()
            background: Rectangle {
                radius: 26
                color: OstrelThemeColors.accent
                opacity: parent.down ? 0.85 : 1
            }
            // Two bars rather than a painted icon: drawn in the button's very first frame.
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 18
                    height: 2.5
                    radius: 1.25
                    color: "white"
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 2.5
                    height: 18
                    radius: 1.25
                    color: "white"
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
