import QtQuick
import QtQuick.Controls
import Ostrel.App

// One comment of the thread: the author in the accent colour, the text in Markdown (its mentions
// marked, its checkboxes tickable only on one's own stored comment), the attachments and the
// time, with a spinner while it is being sent. A secondary click or a long press opens its menu
// at the pointer.
Item {
    id: row

    property string author
    property string message
    property string time
    property bool pending: false
    property bool checkable: false
    property var attachments: []
    property var mentionNames: []
    property var mentionMembersById: ({})
    // {value, label} items of the menu, asked for when it opens.
    property var menuItems: () => []

    signal link(string path)
    signal toggleCheckbox(int index, bool value)
    signal menuChosen(string value)
    signal openAttachment(int index)

    implicitHeight: column.implicitHeight + 20

    function openMenu(x, y) {
        menuLoader.active = true;
        menuLoader.item.items = row.menuItems();
        menuLoader.item.popup(row, x, y);
    }

    Column {
        id: column
        x: 10
        y: 10
        width: row.width - 20
        spacing: 4

        Text {
            objectName: "commentAuthor"
            width: parent.width
            text: row.author
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: OstrelThemeColors.accent
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        MarkdownText {
            objectName: "commentText"
            width: parent.width
            text: row.message
            mentionNames: row.mentionNames
            mentionMembersById: row.mentionMembersById
            checkable: row.checkable
            onLink: (path) => row.link(path)
            onToggleCheckbox: (index, value) => row.toggleCheckbox(index, value)
        }
        Repeater {
            model: row.attachments
            delegate: FileViewWidget {
                required property var modelData
                required property int index
                width: column.width
                attachment: modelData
                onOpen: row.openAttachment(index)
            }
        }
        Row {
            spacing: 6
            Text {
                objectName: "commentTime"
                anchors.verticalCenter: parent.verticalCenter
                text: row.time
                color: OstrelThemeColors.textSecondary
                font.pixelSize: 12
                font.weight: Font.Light
            }
            // A spinner is a canvas: made only while the comment is being sent.
            Loader {
                active: row.pending
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: OstrelProgress {
                    objectName: "commentPending"
                    size: 12
                    strokeWidth: 1
                }
            }
        }
    }

    // Over the text too: a secondary click anywhere on the comment is its menu, while a drag
    // with the main button still selects the text below.
    MouseArea {
        objectName: "commentMenuArea"
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onReleased: (mouse) => row.openMenu(mouse.x, mouse.y)
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onLongPressed: row.openMenu(point.position.x, point.position.y)
    }

    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            id: menu
            objectName: "commentMenu"
            property var items: []
            padding: 4
            // As the app's other menus: a rounded card of the dialog colour.
            background: Rectangle {
                implicitWidth: 200
                radius: 10
                color: OstrelThemeColors.theme.dialogBackground
                border.width: 1
                border.color: OstrelThemeColors.lineColor
            }
            Instantiator {
                model: menu.items
                delegate: MenuItem {
                    id: entry
                    required property var modelData
                    objectName: "commentMenu_" + modelData.value
                    height: 36
                    text: modelData.label
                    contentItem: Label {
                        leftPadding: 8
                        text: entry.text
                        color: OstrelThemeColors.textStrong
                        font.pixelSize: 14
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 6
                        color: entry.highlighted ? OstrelThemeColors.theme.hover : "transparent"
                    }
                    onTriggered: row.menuChosen(modelData.value)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }
}
