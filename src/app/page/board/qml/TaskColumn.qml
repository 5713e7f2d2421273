import QtQuick
import QtQuick.Controls
import Ostrel.App

// One cell of the grid: its cards top to bottom, and a drop target that takes a card of its
// own project only, framed in the accent colour while such a card hovers over it.
DropArea {
    id: column

    property BoardHolder holder
    // A TaskCellModel.
    property var cell
    property bool draggable: true
    property bool hovering: false

    objectName: "taskColumn"
    keys: ["task"]
    implicitHeight: Math.max(100, cards.implicitHeight + 12)

    onEntered: (drag) => {
        drag.accepted = column.draggable && column.holder.acceptsDrop(drag.source.taskId, column.cell.projectId);
        hovering = drag.accepted;
    }
    onExited: hovering = false
    // Deferred: the drop rebuilds this cell, and with it the drag's own end.
    onDropped: (drop) => {
        hovering = false;
        Qt.callLater(column.holder.dropOnCell, drop.source.taskId, column.cell.status, column.cell.performerId);
    }

    Rectangle {
        objectName: "columnFrame"
        anchors.fill: parent
        radius: 5
        color: column.hovering ? OstrelThemeColors.lineColor : "transparent"
        border.width: column.hovering ? 1.5 : 0
        border.color: OstrelThemeColors.accent
    }

    Column {
        id: cards
        x: 6
        y: 6
        width: parent.width - 12
        spacing: 8

        Repeater {
            model: column.cell
            TaskThumbnail {
                width: cards.width
                holder: column.holder
                draggable: column.draggable
            }
        }
    }
}
