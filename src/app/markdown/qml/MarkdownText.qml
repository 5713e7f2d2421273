import QtQuick
import QtQuick.Controls
import Ostrel.App

// A task description or comment in Markdown: fenced code as code blocks, the rest through the
// md4c block model. Links into the service open in the app (`link`), mention links and plain
// @-mentions show in the accent colour, and with `checkable` a task checkbox reports its index
// across the whole text and its new value.
Column {
    id: root

    property alias text: document.text
    property real fontSize: 14
    // Member id → display name, for the mention links' text.
    property alias mentionMembersById: document.mentionMembersById
    // Names highlighted after an "@" in plain text.
    property alias mentionNames: document.mentionNames
    // Without it every checkbox is read-only.
    property bool checkable: false

    signal link(string path)
    signal toggleCheckbox(int index, bool value)

    spacing: Math.round(root.fontSize * 0.5)

    MarkdownDocument {
        id: document
        onInAppLink: (path) => root.link(path)
    }

    Repeater {
        model: document.blocks

        delegate: MarkdownBlockView {
            required property var modelData
            width: root.width
            block: modelData
            fontSize: root.fontSize
            checkable: root.checkable
            onLinkActivated: (url) => document.activateLink(url)
            onToggled: (index, value) => root.toggleCheckbox(index, value)
        }
    }
}
