import QtQuick
import QtQuick.Controls
import Ostrel.App

// A text followed by dots that come one by one while `running`.
Label {
    id: root

    property string baseText
    property bool running: true
    readonly property DotsHolder dots: DotsHolder {
        text: root.baseText
        running: root.running
    }

    text: dots.shown
    Component.onCompleted: dots.start()
    Component.onDestruction: dots.close()
}
