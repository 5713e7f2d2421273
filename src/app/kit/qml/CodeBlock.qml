import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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
        height: header.height + codeText.height + 8
        radius: 6
        color: OstrelThemeColors.inputPlaque

        RowLayout {
            id: header
            x: 8
            y: 2
            width: parent.width - 12
            height: 24

            Label {
                objectName: "codeLanguage"
                Layout.fillWidth: true
                text: root.hasLanguage ? root.language.trim() : ""
                color: OstrelThemeColors.textSecondary
                font.family: "monospace"
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            CopyToClipboardIcon {
                objectName: "codeCopy"
                copyText: root.code
            }
        }

        SelectableText {
            id: codeText
            objectName: "codeText"
            x: 8
            y: header.y + header.height + 2
            width: parent.width - 16
            text: root.code
            color: OstrelThemeColors.textStrong
            font.family: "monospace"
            font.pixelSize: 13
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            horizontalAlignment: TextEdit.AlignLeft
            LayoutMirroring.enabled: false
        }
    }
}
