import QtQuick
import QtQuick.Controls
import Ostrel.App

// One card of a cell. A tap on a stored task opens it; a press held 200 ms drags it: a copy of
// the card follows the pointer, held where it was grabbed, and the cell or button under it takes
// the drop. The card of a task being created is neither tapped nor dragged. Cards stay out of
// text selection.
Item {
    id: thumb

    property BoardHolder holder
    required property var card
    property bool draggable: true
    readonly property bool canDrag: draggable && card.stored
    readonly property alias dragging: mouse.dragging

    objectName: "taskThumbnail"
    implicitHeight: face.implicitHeight

    TaskCardFace {
        id: face
        width: parent.width
        height: parent.height
        card: thumb.card
        hovered: mouse.containsMouse && thumb.card.stored
        tappable: thumb.card.stored
        opacity: mouse.dragging ? 0.35 : 1
    }

    // The copy under the pointer, in the window's overlay, made only while dragged: a board
    // opens with many cards and drags one at a time.
    Loader {
        id: copyLoader
        active: mouse.dragging
        sourceComponent: TaskCardFace {
            id: copy
            objectName: "dragCopy"
            parent: Overlay.overlay
            width: face.width
            height: face.height
            card: thumb.card
            hovered: true
            // A little see-through, so the cell or button under it shows that it takes the card.
            opacity: 0.85
            property string taskId: thumb.card.taskId
            property string projectId: thumb.card.projectId
            Drag.keys: ["task"]
            Drag.source: copy
            Drag.active: mouse.dragging
            Drag.hotSpot.x: mouse.grab.x
            Drag.hotSpot.y: mouse.grab.y
        }
    }

    MouseArea {
        id: mouse

        property bool dragging: false
        property point grab: Qt.point(0, 0)

        function follow(x, y) {
            const copy = copyLoader.item;
            const at = mapToItem(copy.parent, x, y);
            copy.x = at.x - grab.x;
            copy.y = at.y - grab.y;
        }
        function finish(dropped) {
            if (!dragging)
                return;
            if (dropped)
                copyLoader.item.Drag.drop();
            dragging = false;
            thumb.holder.onTaskDragEnded();
        }

        anchors.fill: parent
        hoverEnabled: true
        pressAndHoldInterval: 200
        preventStealing: dragging
        cursorShape: thumb.card.stored ? Qt.PointingHandCursor : Qt.ArrowCursor

        onPressAndHold: (event) => {
            if (!thumb.canDrag)
                return;
            grab = Qt.point(event.x, event.y);
            dragging = true;
            follow(event.x, event.y);
            thumb.holder.onTaskDragStarted();
        }
        onPositionChanged: (event) => { if (dragging) follow(event.x, event.y); }
        onReleased: finish(true)
        onCanceled: finish(false)
        onClicked: {
            if (!dragging && thumb.card.stored)
                thumb.holder.openCard(thumb.card.taskId);
        }
    }
}
