import QtQuick
import QtQuick.Controls
import Ostrel.App

// A pane's grid: the status titles, then per row its label and one cell per status, the cells
// sharing the width with thin dividers between them; the whole table scrolls as one list.
ListView {
    id: table

    property BoardHolder holder
    // A TaskTableModel.
    property var grid: null
    property bool draggable: true
    // Room below the last row, so it can scroll out from under a button laid over the table.
    property real bottomRoom: 0
    readonly property int columns: grid ? grid.headers.length : 0
    readonly property real dividerWidth: 1
    readonly property real cellWidth: columns > 0 ? (width - (columns - 1) * dividerWidth) / columns : 0

    objectName: "taskTable"
    clip: true
    model: grid
    // No current row: with one, the list makes an invisible highlight that follows the row's
    // height in an animation, redrawing the window for a second as a new board's rows settle.
    currentIndex: -1
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    header: Column {
        width: table.width
        Row {
            height: 34
            Repeater {
                model: table.grid ? table.grid.headers : []
                Item {
                    required property string modelData
                    required property int index
                    width: table.cellWidth + (index < table.columns - 1 ? table.dividerWidth : 0)
                    height: 34
                    Label {
                        anchors.centerIn: parent
                        width: table.cellWidth - 8
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        font.weight: Font.Bold
                        color: OstrelThemeColors.textStrong
                    }
                }
            }
        }
        Rectangle {
            width: table.width
            height: 1
            color: OstrelThemeColors.lineColor
        }
    }

    footer: Item {
        width: table.width
        height: table.bottomRoom
    }

    delegate: Column {
        id: row

        required property string label
        required property bool labelEnabled
        required property string projectKey
        required property var cells
        property real tallest: 100

        width: table.width

        function measure() {
            let tallestCell = 100;
            for (let i = 0; i < cellRepeater.count; ++i) {
                const cell = cellRepeater.itemAt(i);
                if (cell)
                    tallestCell = Math.max(tallestCell, cell.cellHeight);
            }
            tallest = tallestCell;
        }

        AbstractButton {
            id: rowLabel
            objectName: "rowLabel"
            visible: row.label !== ""
            enabled: row.labelEnabled
            width: parent.width
            height: 32
            leftPadding: 10
            contentItem: Label {
                text: row.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 13
                font.weight: Font.Bold
                color: OstrelThemeColors.accent
            }
            hoverEnabled: row.labelEnabled
            background: Rectangle {
                color: parent.hovered ? OstrelThemeColors.theme.hover : "transparent"
            }
            HoverHandler { enabled: row.labelEnabled; cursorShape: Qt.PointingHandCursor }
            onClicked: table.holder.openRowProject(row.projectKey)
        }
        Row {
            Repeater {
                id: cellRepeater
                model: row.cells
                Row {
                    required property var modelData
                    required property int index
                    readonly property real cellHeight: column.implicitHeight
                    onCellHeightChanged: row.measure()
                    Component.onCompleted: row.measure()

                    TaskColumn {
                        id: column
                        width: table.cellWidth
                        height: row.tallest
                        topInView: row.y + (rowLabel.visible ? rowLabel.height : 0)
                        viewBottom: table.contentY + 2 * table.height
                        holder: table.holder
                        cell: modelData
                        draggable: table.draggable
                    }
                    Rectangle {
                        visible: index < table.columns - 1
                        width: table.dividerWidth
                        height: row.tallest
                        color: OstrelThemeColors.lineColor
                    }
                }
            }
        }
    }
}
