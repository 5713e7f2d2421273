import QtQuick
import QtQuick.Controls
import Ostrel.App

// One task as the task view shows it: the header with the corner menu, the description whose
// checkboxes tick in place, the attachments, author, executor, deadline and creation time, and
// the like, comments and edit buttons. Its texts select only while the opener page allows it.
Column {
    id: root

    required property ViewTaskHolder view
    // The page that opened the dialog: its route decides whether text may be selected.
    property Item openerPage
    readonly property bool ru: AppLocalizations.ru
    // SelectableText reads this from its nearest ancestor that has it.
    readonly property bool selectionAllowed: {
        for (let up = openerPage; up; up = up.parent) {
            if (up.selectionAllowed !== undefined)
                return up.selectionAllowed;
        }
        return true;
    }

    spacing: 10

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: OstrelThemeColors.lineColor
    }

    component InfoRow: Row {
        id: info
        property alias label: labelText.text
        property alias value: valueText.text

        width: parent ? parent.width : 0
        Label {
            id: labelText
            width: info.width / 2
            color: OstrelThemeColors.textStrong
            font.pixelSize: 14
            font.bold: true
            elide: Text.ElideRight
        }
        SelectableText {
            id: valueText
            objectName: "infoValue"
            width: info.width / 2
        }
    }

    component BarButton: AbstractButton {
        id: barButton
        property string iconName
        property color iconColor: OstrelThemeColors.textBody
        property string count

        implicitHeight: 40
        hoverEnabled: true
        background: Rectangle {
            radius: 8
            color: barButton.hovered ? OstrelThemeColors.theme.hover : "transparent"
        }
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 6
                StrokeIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: barButton.iconName
                    color: barButton.iconColor
                    size: 22
                }
                Label {
                    objectName: "count"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text !== ""
                    text: barButton.count
                    color: barButton.iconColor
                    font.pixelSize: 15
                }
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    Item {
        id: header
        width: root.width
        height: Math.max(48, headerText.implicitHeight + 8)

        SelectableText {
            id: headerText
            objectName: "taskHeader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.rightMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            textFormat: TextEdit.RichText
            text: root.view.headerRich
            color: OstrelThemeColors.textStrong
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }

        AbstractButton {
            id: menuButton
            objectName: "task-menu-button"
            anchors.right: parent.right
            anchors.rightMargin: -12
            anchors.top: parent.top
            width: 48
            height: 48
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: root.ru ? "Показать меню" : "Show menu"
            background: Rectangle {
                radius: 24
                color: menuButton.hovered ? OstrelThemeColors.theme.hover : "transparent"
            }
            contentItem: Item {
                StrokeIcon {
                    anchors.centerIn: parent
                    name: "more"
                    size: 20
                    color: OstrelThemeColors.textBody
                }
            }
            onClicked: menu.open()
            HoverHandler { cursorShape: Qt.PointingHandCursor }

            Popup {
                id: menu
                objectName: "taskMenu"
                focus: true
                x: menuButton.width - width
                y: menuButton.height
                padding: 4
                background: Rectangle {
                    radius: 10
                    color: OstrelThemeColors.theme.dialogBackground
                    border.width: 1
                    border.color: OstrelThemeColors.lineColor
                }
                contentItem: Column {
                    Repeater {
                        model: root.view.menu
                        delegate: ItemDelegate {
                            id: entry
                            required property var modelData
                            objectName: "taskMenu_" + modelData.value
                            height: 48
                            width: Math.max(implicitWidth, 220)
                            hoverEnabled: true
                            background: Rectangle {
                                radius: 8
                                color: entry.hovered ? OstrelThemeColors.theme.hover : "transparent"
                            }
                            contentItem: Row {
                                spacing: 12
                                StrokeIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: entry.modelData.icon
                                    size: 22
                                    color: OstrelThemeColors.textBody
                                }
                                Label {
                                    objectName: "taskMenuLabel"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: entry.modelData.label
                                    color: OstrelThemeColors.textStrong
                                    font.pixelSize: 14
                                }
                            }
                            onClicked: {
                                menu.close();
                                Qt.callLater(root.view.choose, entry.modelData.value);
                            }
                        }
                    }
                }
            }
        }
    }

    Divider {}

    // An empty description takes no room, and no second line under the first.
    Flickable {
        id: descriptionBox
        objectName: "descriptionBox"
        visible: root.view.state.description !== ""
        width: root.width
        height: Math.min(300, description.implicitHeight)
        contentHeight: description.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar {}

        MarkdownText {
            id: description
            objectName: "taskDescription"
            width: descriptionBox.width
            text: root.view.state.description
            fontSize: 15
            checkable: true
            onLink: (path) => root.view.openLink(path)
            onToggleCheckbox: (index, value) => Qt.callLater(root.view.tick, index)
        }
    }

    Divider {
        visible: descriptionBox.visible
    }

    Repeater {
        model: root.view.attachments
        delegate: FileViewWidget {
            required property var modelData
            required property int index
            width: root.width
            attachment: modelData
            onOpen: root.view.openAttachment(index)
        }
    }

    InfoRow {
        objectName: "authorRow"
        label: root.ru ? "Автор" : "Author"
        value: root.view.authorName
    }
    InfoRow {
        objectName: "performerRow"
        label: root.ru ? "Исполнитель" : "Executor"
        value: root.view.performerName
    }
    InfoRow {
        objectName: "deadlineRow"
        visible: root.view.deadlineText !== ""
        label: root.ru ? "Дедлайн" : "Deadline"
        value: root.view.deadlineText
    }

    Label {
        objectName: "createdAt"
        width: root.width
        horizontalAlignment: Text.AlignRight
        text: root.view.createdText
        color: OstrelThemeColors.textSecondary
        font.pixelSize: 13
    }

    Row {
        width: root.width

        BarButton {
            objectName: "likeButton"
            width: root.width / 3
            iconName: root.view.state.viewerLiked ? "heart" : "heartOutline"
            iconColor: root.view.state.viewerLiked ? OstrelThemeColors.accent : OstrelThemeColors.textBody
            count: root.view.state.likesText
            onClicked: root.view.like()
        }
        Item {
            width: root.width / 3
            height: commentsButton.height

            BarButton {
                id: commentsButton
                objectName: "commentsButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 90)
                iconName: "comment"
                count: root.view.state.commentsText
                onClicked: root.view.openThread()
            }
            Row {
                objectName: "commentBadges"
                visible: root.view.state.badges
                spacing: 3
                x: commentsButton.x + commentsButton.width + 7 - width
                y: -5
                MentionBadge {
                    objectName: "mentionBadge"
                    visible: root.view.state.unreadMention
                }
                UnreadBadge {
                    unread: root.view.state.unreadComments
                }
            }
        }
        BarButton {
            objectName: "editButton"
            width: root.width / 3
            iconName: "edit"
            onClicked: root.view.edit()
        }
    }
}
