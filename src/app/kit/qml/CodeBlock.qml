import QtQuick
import QtQuick.Controls
import Ostrel.App

// A code part of a text: its language, a copy button and the code in a monospace font.
Item {
    id: root

    property string language
    property string code
    readonly property bool hasLanguage: language.trim() !== ""

    implicitWidth: 320
    implicitHeight: block.height + 8

    Rectangle {
        id: block
        y: 4
        width: parent.width
        height: codeText.y + codeText.height + 6
        radius: 6
        color: OstrelThemeColors.inputPlaque

        // The language's line, only when the code names one.
        Label {
            id: languageLabel
            objectName: "codeLanguage"
            x: 8
            y: 2
            visible: root.hasLanguage
            width: copy.x - x - 8
            height: root.hasLanguage ? 24 : 0
            text: root.hasLanguage ? root.language.trim() : ""
            color: OstrelThemeColors.textSecondary
            font.family: "monospace"
            font.pixelSize: 11
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        // In the language's line, else beside the code's first line: it never takes a line of
        // its own.
        CopyToClipboardIcon {
            id: copy
            objectName: "codeCopy"
            anchors.right: parent.right
            anchors.rightMargin: 6
            y: root.hasLanguage ? languageLabel.y + (languageLabel.height - height) / 2
                                : codeText.y + (codeText.firstLineHeight - height) / 2
            copyText: root.code
        }

        SelectableText {
            id: codeText
            objectName: "codeText"
            readonly property real firstLineHeight: metrics.height
            x: 8
            y: root.hasLanguage ? languageLabel.y + languageLabel.height + 2 : 6
            width: parent.width - 16 - (root.hasLanguage ? 0 : copy.width + 6)
            text: root.code
            color: OstrelThemeColors.textStrong
            font.family: "monospace"
            font.pixelSize: 13
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: TextEdit.AlignLeft
            LayoutMirroring.enabled: false

            FontMetrics {
                id: metrics
                font: codeText.font
            }
        }
    }
}
