import QtQuick
import QtQuick.Controls
import Ostrel.App

// One block of the Markdown model: text (paragraph, heading, list item), code, rule or table.
Item {
    id: view

    property var block
    property real fontSize: 14
    property bool checkable: false

    signal linkActivated(string url)
    signal toggled(int index, bool value)

    readonly property real quoteWidth: view.block.quote * 12
    readonly property real listIndent: Math.max(0, view.block.indent - 1) * 20

    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Row {
        id: quoteBars
        height: parent.height
        spacing: 9
        Repeater {
            model: view.block.quote
            Rectangle {
                width: 3
                height: quoteBars.height
                radius: 1
                color: OstrelThemeColors.lineColor
            }
        }
    }

    Loader {
        id: loader
        x: view.quoteWidth + view.listIndent
        width: view.width - x
        sourceComponent: view.block.kind === "code" ? codeBlock
                       : view.block.kind === "rule" ? rule
                       : view.block.kind === "table" ? table : textBlock
    }

    // The model's markup is the app's own (escaped text in a few tags): rich text of a
    // selectable text, whose links keep the colours the markup gives them.
    component StyledLabel: SelectableText {
        textFormat: TextEdit.RichText
        color: view.block.quote > 0 ? OstrelThemeColors.textSecondary : OstrelThemeColors.textBody
        font.pixelSize: view.fontSize
        onLinkActivated: (url) => view.linkActivated(url)
    }

    Component {
        id: textBlock
        Row {
            spacing: 0
            Text {
                id: bullet
                visible: view.block.bullet.length > 0
                width: visible ? 20 : 0
                text: view.block.bullet
                color: OstrelThemeColors.textSecondary
                font.pixelSize: view.fontSize
            }
            Item {
                id: box
                visible: view.block.task >= 0
                // The checkbox, 1 from the top, and a gap of 5 at its right.
                width: visible ? checkbox.width + 5 : 0
                height: checkbox.height + 1
                // Made only for a task item: most blocks of a comment have none.
                Loader {
                    id: checkbox
                    y: 1
                    active: view.block.task >= 0
                    sourceComponent: AppCheckbox {
                        objectName: "markdownCheckbox"
                        value: view.block.task === 1
                        changeHandler: view.checkable && view.block.checkboxIndex >= 0
                                       ? (checked) => view.toggled(view.block.checkboxIndex, checked) : null
                    }
                }
            }
            StyledLabel {
                objectName: "markdownText"
                width: parent.width - bullet.width - box.width
                // Level with the checkbox's middle.
                topPadding: box.visible ? 2 : 0
                text: view.block.text
                font.pixelSize: view.block.level > 0 ? view.fontSize * [1, 1.6, 1.4, 1.2, 1.1, 1, 1][view.block.level]
                                                     : view.fontSize
                font.bold: view.block.level > 0
                color: view.block.level > 0 ? OstrelThemeColors.textStrong
                     : view.block.quote > 0 ? OstrelThemeColors.textSecondary : OstrelThemeColors.textBody
            }
        }
    }

    Component {
        id: codeBlock
        CodeBlock {
            language: view.block.language
            // Every collected line ends with a break; the last one would show as an empty line.
            code: view.block.code.replace(/\n$/, "")
        }
    }

    Component {
        id: rule
        Item {
            implicitHeight: 9
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: OstrelThemeColors.lineColor
            }
        }
    }

    Component {
        id: table
        Column {
            id: grid
            readonly property int columns: view.block.rows.length > 0 ? view.block.rows[0].length : 1
            Repeater {
                model: view.block.rows
                Item {
                    id: rowItem
                    required property var modelData
                    required property int index
                    width: grid.width
                    height: cells.height
                    Rectangle {
                        anchors.fill: parent
                        color: rowItem.index === 0 ? OstrelThemeColors.inputPlaque : "transparent"
                    }
                    Row {
                        id: cells
                        Repeater {
                            model: rowItem.modelData
                            StyledLabel {
                                required property var modelData
                                width: grid.width / grid.columns
                                leftPadding: 8
                                rightPadding: 8
                                topPadding: 5
                                bottomPadding: 5
                                text: modelData
                                font.bold: rowItem.index === 0
                            }
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: OstrelThemeColors.lineColor
                    }
                }
            }
        }
    }
}
