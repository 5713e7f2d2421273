import QtQuick
import QtQuick.Controls
import Ostrel.App

// Laid over the top of a board or archive: the search panel slides in and out (350 ms, ease-out
// cubic, clipped) as the holder's search flag changes; the panel is made afresh each time, so
// reopening starts empty.
Item {
    id: overlay

    property BoardHolder holder
    readonly property bool open: holder ? holder.searchOpen : false

    objectName: "boardSearchOverlay"
    clip: true
    height: open && loader.item ? loader.item.implicitHeight + 6 : 0
    visible: height > 0

    Behavior on height {
        NumberAnimation { duration: 350; easing.type: Easing.OutCubic }
    }

    Loader {
        id: loader
        width: parent.width
        active: overlay.open
        sourceComponent: BoardSearchPanel { holder: overlay.holder }
    }
}
