import QtQuick
import QtQuick.Controls
import Ostrel.App

AppWindow {
    title: "ostrel"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: true
}
