import QtQuick
import QtQuick.Controls
import Ostrel.App

// One line of a participant card's text, selectable, cut with "…" where it does not fit. The
// whole text stays in the selectable text, so "Выделить всё" and Copy take the part the line
// cannot show too.
Item {
    id: line

    property alias text: body.text
    property alias color: body.color
    property alias font: body.font
    // The card's colour, under the "…".
    property color plaque: OstrelThemeColors.inputPlaque
    readonly property bool cut: body.implicitWidth > width

    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight
    clip: true

    SelectableText {
        id: body
        width: Math.max(line.width, implicitWidth)
        wrapMode: TextEdit.NoWrap
    }

    Label {
        visible: line.cut
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 2
        text: "…"
        color: body.color
        font: body.font
        background: Rectangle { color: line.plaque }
    }
}
