import QtQuick

// Qt's folder path bar paints a white background whatever the palette, so its text, drawn in the
// palette's window text, vanishes in a dark theme: the background follows the palette's base.
Binding {
    required property Item bar
    target: bar.background
    property: "color"
    value: bar.palette.base
}
