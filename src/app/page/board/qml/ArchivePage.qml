import QtQuick
import QtQuick.Controls
import Ostrel.App

// A project's closed and declined tasks in two columns, built 30 cards a row as they scroll
// in, with the search panel over their top.
Rectangle {
    id: page

    property var routeMatch: ({ page: "ArchivePage", location: "", params: {} })
    // The back of the archive in the home shell's pane.
    property var backAction: null
    property BoardHolder holder: BoardHolder { archive: true }
    readonly property var params: routeMatch && routeMatch.params ? routeMatch.params : ({})
    readonly property bool embedded: params.embedded === true
    readonly property real dividerWidth: 1

    objectName: "archivePage"
    color: OstrelThemeColors.theme.pageBackground

    Component.onCompleted: {
        if (params.taskKey !== undefined)
            holder.key = params.taskKey;
        if (params.commentId !== undefined)
            holder.commentId = params.commentId;
        holder.start();
    }
    Component.onDestruction: holder.close()

    BoardAppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        z: 2
        showBack: page.backAction !== null || !page.embedded
        titleText: page.holder.shown === "board" ? page.holder.title : ""
        onBack: page.backAction ? page.backAction() : Router.pop()

        BoardIconButton {
            objectName: "boardSearchButton"
            visible: page.holder.shown === "board"
            iconName: "search"
            onClicked: page.holder.toggleSearch()
        }
    }

    BoardStateView {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        holder: page.holder

        ListView {
            id: rows
            objectName: "archiveRows"
            anchors.fill: parent
            clip: true
            model: page.holder.archiveRows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            readonly property real cellWidth: (width - page.dividerWidth) / 2

            delegate: Loader {
                id: rowLoader
                required property bool header
                required property var columns
                width: rows.width
                sourceComponent: rowLoader.header ? headerRow : cardRow

                Component {
                    id: headerRow
                    Column {
                        width: rows.width
                        Row {
                            height: 34
                            Repeater {
                                model: page.holder.archiveRows.headers
                                Label {
                                    required property string modelData
                                    width: rows.cellWidth
                                    height: 34
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    text: modelData
                                    font.pixelSize: 13
                                    font.weight: Font.Bold
                                    color: OstrelThemeColors.textStrong
                                }
                            }
                        }
                        Rectangle {
                            width: rows.width
                            height: 1
                            color: OstrelThemeColors.lineColor
                        }
                    }
                }
                Component {
                    id: cardRow
                    Row {
                        id: cardRowItem
                        objectName: "archiveRow"
                        readonly property real tallest: Math.max(left.implicitHeight, right.implicitHeight)
                        ArchiveColumn {
                            id: left
                            width: rows.cellWidth
                            height: cardRowItem.tallest
                            holder: page.holder
                            cell: rowLoader.columns[0]
                        }
                        Rectangle {
                            width: page.dividerWidth
                            height: cardRowItem.tallest
                            color: OstrelThemeColors.lineColor
                        }
                        ArchiveColumn {
                            id: right
                            width: rows.cellWidth
                            height: cardRowItem.tallest
                            holder: page.holder
                            cell: rowLoader.columns[1]
                        }
                    }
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
    }
}
