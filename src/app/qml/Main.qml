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
        objectName: "routeStack"
        anchors.fill: parent
        focus: true
    }

    AppOverlayLayer {}
}
