import QtQuick
import QtQuick.Controls
import Ostrel.App

// The window of the app and of every view test.
ApplicationWindow {
    id: window
}
