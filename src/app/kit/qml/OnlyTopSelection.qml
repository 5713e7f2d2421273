import QtQuick
import QtQuick.Controls
import Ostrel.App

// A page whose text can be selected only while it is the top page of the route stack:
// while a page lies over it, presses and drags over it reach nothing.
Item {
    id: root

    // False for the pages whose text is selectable whatever lies over them.
    property bool guarded: true
    default property alias content: body.data
    readonly property bool isTop: !StackView.view || StackView.index === StackView.view.depth - 1

    Item {
        id: body
        anchors.fill: parent
    }

    MouseArea {
        objectName: "selectionBlocker"
        anchors.fill: parent
        enabled: root.guarded && !root.isTop
        visible: enabled
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
    }
}
