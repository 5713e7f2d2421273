import QtQuick
import Ostrel.App

// A bottom sheet's dimming (its Overlay.modal): a drawer dims only the strip along its own edge,
// this dims the whole window as a modal dialog does. The drawer fades it as it slides.
Item {
    id: dimming

    Rectangle {
        x: -dimming.x
        y: -dimming.y
        width: dimming.parent ? dimming.parent.width : 0
        height: dimming.parent ? dimming.parent.height : 0
        color: OstrelThemeColors.dark ? "#99000000" : "#66000000"
    }
}
