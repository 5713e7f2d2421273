import QtQuick
import QtQuick.Controls
import Ostrel.App

// Code of a Markdown text, with its language above it; never highlighted.
Rectangle {
    id: block

    property string language
    property string code

    implicitHeight: column.implicitHeight + 16
    radius: 6
    color: OstrelThemeColors.terminalCell

    Column {
        id: column
        x: 10
        y: 8
        width: parent.width - 20
        spacing: 4
        Text {
            visible: text.length > 0
            text: block.language
            color: OstrelThemeColors.terminalText
            opacity: 0.7
            font.pixelSize: 11
        }
        Text {
            width: parent.width
            text: block.code.replace(/\n$/, "")
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 12
            color: OstrelThemeColors.terminalText
        }
    }
}
