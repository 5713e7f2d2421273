import QtQuick
import QtQuick.Controls
import Ostrel.App

// Where files dropped from the system or pasted with a key chord would be received. This
// platform delivers neither: the child shows unchanged and every key event passes on.
Item {
    id: zone

    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    // Pasted files never arrive here: the event goes on as it came.
    function maybePasteFiles(event) {
        event.accepted = false;
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
