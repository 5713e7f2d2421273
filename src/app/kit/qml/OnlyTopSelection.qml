import QtQuick
import QtQuick.Controls
import Ostrel.App

// A page whose text can be selected only while it is the top page of the route stack: once a
// page lies over it, its selectable texts drop their selection and refuse a new one, and
// presses and drags over it reach nothing. A focus scope: the page's own focused item gets the
// keys once the page is on top.
FocusScope {
    id: root

    // False for the pages whose text is selectable whatever lies over them.
    property bool guarded: true
    default property alias content: body.data
    readonly property bool isTop: !StackView.view || StackView.index === StackView.view.depth - 1
    // Read by the SelectableTexts inside.
    readonly property bool selectionAllowed: !guarded || isTop

    Item {
        id: body
        anchors.fill: parent
    }

    MouseArea {
        objectName: "selectionBlocker"
        anchors.fill: parent
        enabled: !root.selectionAllowed
        visible: enabled
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
    }
}
