import QtQuick
import QtQuick.Controls
import Ostrel.App

// One column's part of an archive row: its cards, tapped to open, never dragged.
Column {
    id: column

    property BoardHolder holder
    // The cell model of this row's cards in the column.
    property var cell

    objectName: "archiveColumn"
    topPadding: 6
    bottomPadding: 6
    leftPadding: 6
    rightPadding: 6
    spacing: 8

    Repeater {
        model: column.cell
        TaskThumbnail {
            width: column.width - 12
            holder: column.holder
            draggable: false
        }
    }
}
