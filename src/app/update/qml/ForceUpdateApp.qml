import QtQuick
import QtQuick.Controls
import Ostrel.App

// The frame of the update-only app: no router, no overlay, only the update screen.
AppWindow {
    id: window

    required property string version

    title: "ostrel"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: true

    ForceUpdatePage {
        anchors.fill: parent
        version: window.version
        focus: true
    }
}
