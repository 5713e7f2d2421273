import QtQuick
import QtQuick.Controls
import Ostrel.App

AppWindow {
    id: window

    title: "ostrel"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: true

    Binding {
        target: Router
        property: "windowSize"
        value: Qt.size(window.width, window.height)
    }

    RouteStack {
        id: routeStack
        objectName: "routeStack"
        anchors.fill: parent
        focus: true
    }

    // The frame shows while the start still opens the replica, before the first page: it is
    // loading, not dead.
    OstrelProgress {
        objectName: "startLoading"
        anchors.centerIn: parent
        visible: routeStack.depth === 0
    }

    AppOverlayLayer {}
}
