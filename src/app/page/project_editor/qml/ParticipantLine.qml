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
    readonly property bool cut: body.implicitWidth > width

    implicitWidth: body.implicitWidth
    implicitHeight: body.implicitHeight

    // Where a plain label would elide: the cut falls between two characters, never through one.
    TextMetrics {
        id: fitting
        font: body.font
        text: body.text
        elide: Text.ElideRight
        elideWidth: line.width
    }
    TextMetrics {
        id: kept
        font: body.font
        text: fitting.elidedText.slice(0, -1)
    }

    Item {
        id: shown
        width: line.cut ? kept.advanceWidth : line.width
        height: line.height
        clip: true

        SelectableText {
            id: body
            width: Math.max(line.width, implicitWidth)
            wrapMode: TextEdit.NoWrap
        }
    }

    Label {
        visible: line.cut
        x: shown.width
        text: "…"
        color: body.color
        font: body.font
    }
}
