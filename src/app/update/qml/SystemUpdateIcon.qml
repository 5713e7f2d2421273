import QtQuick

// A device with an arrow down into it: the app wants its update. Drawn from plain rectangles on
// a 24-unit grid, so it needs no painter.
Item {
    id: icon

    property color color: "black"
    readonly property real unit: width / 24

    Rectangle {
        x: 6 * icon.unit
        y: 2 * icon.unit
        width: 12 * icon.unit
        height: 20 * icon.unit
        radius: 2.5 * icon.unit
        color: "transparent"
        border.width: 2 * icon.unit
        border.color: icon.color
    }
    // The arrow's shaft and its two barbs.
    Rectangle {
        x: 11 * icon.unit
        y: 6.5 * icon.unit
        width: 2 * icon.unit
        height: 8.5 * icon.unit
        radius: icon.unit
        color: icon.color
    }
    Repeater {
        model: [45, -45]
        Rectangle {
            required property int modelData
            x: 11 * icon.unit
            y: 10.6 * icon.unit
            width: 2 * icon.unit
            height: 5.6 * icon.unit
            radius: icon.unit
            color: icon.color
            transformOrigin: Item.Bottom
            rotation: modelData
        }
    }
    Rectangle {
        x: 11 * icon.unit
        y: 18 * icon.unit
        width: 2 * icon.unit
        height: 2 * icon.unit
        radius: icon.unit
        color: icon.color
    }
}
