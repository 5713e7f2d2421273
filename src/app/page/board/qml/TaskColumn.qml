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
    // The cell's top in the scrolled content and the bottom of what is in view there, with room
    // below: the cards above that bottom are made, and once made they are kept.
    property real topInView: 0
    property real viewBottom: Infinity

    function makeNear() {
        let top = topInView + cards.y;
        for (let i = 0; i < cardRepeater.count && top < viewBottom; ++i) {
            const slot = cardRepeater.itemAt(i);
            if (!slot)
                continue;
            slot.active = true;
            top += slot.height + cards.spacing;
        }
    }
    onTopInViewChanged: makeNear()
    onViewBottomChanged: makeNear()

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
            id: cardRepeater
            model: column.cell
            onItemAdded: column.makeNear()

            Loader {
                id: slot
                required property var card

                width: cards.width
                // A card not made yet holds the room of a short one.
                height: item ? item.implicitHeight : 64
                active: false

                sourceComponent: TaskThumbnail {
                    width: cards.width
                    holder: column.holder
                    card: slot.card
                    draggable: column.draggable
                }
            }
        }
    }
}
