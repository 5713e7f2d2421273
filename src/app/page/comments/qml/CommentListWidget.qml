import QtQuick
import QtQuick.Controls
import Ostrel.App

// The comment thread of one task, as the content of the task view's bottom sheet: the header
// with the expand toggle, the context card, the comments from the newest at the bottom up, and
// the input row with the mention field, the paperclip and the send button. Collapsed it is as
// tall as its content but at most 92 % of the window; expanded it takes the whole height.
Item {
    id: sheet

    property string taskId
    property string projectId
    // The signed-in member the task view was given: {id, email, name, ownerId, displayName}.
    property var viewer: ({})
    property CommentListHolder holder: CommentListHolder {}
    // The window's height, which the sheet's sizes follow.
    property real screenHeight: 800
    // The route page the task view was opened from; the thread counts as open while it is on
    // top of the route stack.
    property Item openerPage: null
    property bool expanded: false
    // Whether the thread has been asked to load.
    property bool started: false
    // The round buttons sit this far inside the input row, clear of its rounded corners.
    readonly property real plaqueInset: 4

    // A link tapped in a comment or in the context card.
    signal link(string path)
    // The number of comments the thread holds, after each load and send.
    signal countChanged(int count)

    objectName: "commentThread"
    implicitHeight: expanded ? screenHeight
                             : Math.min(screenHeight * 0.92,
                                        header.height + cardSlot.height + 300 + panel.height)

    Component.onDestruction: holder.close()

    // The thread loads after the sheet's first frame: its header, input and progress show at
    // once, and the rows follow.
    function start() {
        if (started)
            return;
        started = true;
        holder.start(sheet.taskId, sheet.projectId, sheet.viewer);
    }
    Connections {
        target: sheet.started ? null : sheet.Window.window
        function onAfterAnimating() { Qt.callLater(sheet.start); }
    }

    // Made at the first tap on the paperclip: most openings never show it.
    Loader {
        id: pickSheet
        active: false
        sourceComponent: AttachmentPickSheet {
            form: sheet.holder
        }
        function open() {
            active = true;
            item.open();
        }
    }

    // The route stack holds the page's host, not the page: the page sits in the host's loader,
    // or in the home shell's pane, whose host is then the one in the stack.
    function routeIndexOf(page) {
        for (let item = page; item; item = item.parent) {
            if (item.StackView.view)
                return item.StackView.index;
        }
        return -1;
    }
    VisibleThread {
        taskId: sheet.taskId
        routeIndex: sheet.routeIndexOf(sheet.openerPage)
    }

    Connections {
        target: sheet.holder
        function onCountChanged(count) { sheet.countChanged(count); }
    }

    // Rounded at the top as the sheet it fills; square below, where the window's edge is, and
    // at the top too once it takes the whole window.
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: sheet.expanded ? 0 : 15
        color: OstrelThemeColors.cardSurface
    }
    Rectangle {
        y: surface.radius
        width: parent.width
        height: Math.max(0, parent.height - y)
        color: OstrelThemeColors.cardSurface
    }

    Item {
        id: header
        width: parent.width
        height: title.implicitHeight + 20

        Text {
            id: title
            objectName: "commentSheetTitle"
            anchors.centerIn: parent
            width: parent.width - 92
            horizontalAlignment: Text.AlignHCenter
            text: AppLocalizations.ru ? "Комментарии" : "Comments"
            elide: Text.ElideRight
            color: OstrelThemeColors.textStrong
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        AbstractButton {
            id: expandToggle
            objectName: "commentSheetExpand"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 38
            height: 38
            hoverEnabled: true
            background: Rectangle {
                radius: 19
                color: expandToggle.hovered ? OstrelThemeColors.theme.hover : "transparent"
            }
            contentItem: Item {
                StrokeIcon {
                    anchors.centerIn: parent
                    size: 18
                    color: OstrelThemeColors.textSecondary
                    name: sheet.expanded ? "closeFullscreen" : "openInFull"
                }
            }
            onClicked: sheet.expanded = !sheet.expanded
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 0.5
            color: OstrelThemeColors.lineColor
        }
    }

    Item {
        id: cardSlot
        y: header.height
        width: parent.width
        height: card.item ? card.item.implicitHeight : 0

        // Made only for a thread that has a card.
        Loader {
            id: card
            width: parent.width
            active: sheet.holder.hasContextCard
            sourceComponent: ContextCardWidget {
                objectName: "contextCard"
                body: sheet.holder.contextCardBody
                time: sheet.holder.contextCardTime
                screenHeight: sheet.screenHeight
                onLink: (path) => sheet.link(path)
            }
        }
    }

    Item {
        id: listArea
        y: cardSlot.y + cardSlot.height
        width: parent.width
        height: Math.max(0, panel.y - y)

        OstrelProgress {
            objectName: "commentsLoading"
            anchors.centerIn: parent
            visible: !sheet.holder.loaded
        }
        Text {
            objectName: "commentsEmpty"
            anchors.centerIn: parent
            visible: sheet.holder.loaded && list.count === 0
            text: AppLocalizations.ru ? "Пока комментариев нет" : "No comments yet"
            color: OstrelThemeColors.textTertiary
            font.pixelSize: 12
        }
        ListView {
            id: list
            objectName: "commentList"
            anchors.fill: parent
            clip: true
            visible: sheet.holder.loaded
            verticalLayoutDirection: ListView.BottomToTop
            model: sheet.holder.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: CommentViewWidget {
                required property int index
                required property var model

                objectName: "comment_" + model.rowKey
                width: list.width
                author: model.author
                message: model.message
                time: model.time
                pending: model.pending
                checkable: model.checkable
                attachments: model.attachments
                mentionNames: sheet.holder.memberNames
                mentionMembersById: sheet.holder.membersById
                menuItems: () => sheet.holder.menu(index)
                onLink: (path) => sheet.link(path)
                onToggleCheckbox: (checkboxIndex, value) => Qt.callLater(sheet.holder.toggleCheckbox, index, checkboxIndex)
                onMenuChosen: (value) => sheet.holder.chooseMenu(index, value)
                onOpenAttachment: (attachmentIndex) => sheet.holder.openAttachment(index, attachmentIndex)
            }
        }
    }

    Rectangle {
        id: panel
        objectName: "commentInputPanel"
        y: sheet.height - height
        width: parent.width
        height: draftRows.height + draftRows.y + inputRow.height + 20
        color: OstrelThemeColors.cardSurface

        Rectangle {
            width: parent.width
            height: 0.5
            color: OstrelThemeColors.lineColor
        }

        // The files chosen for the next comment, at most 96 high together.
        ListView {
            id: draftRows
            objectName: "commentDrafts"
            x: 10
            y: count > 0 ? 10 : 0
            width: parent.width - 20
            height: count > 0 ? Math.min(96, contentHeight) : 0
            visible: count > 0
            clip: true
            interactive: contentHeight > height
            model: sheet.holder.drafts
            delegate: FileViewWidget {
                required property var modelData
                required property int index
                width: draftRows.width
                attachment: modelData
                removable: true
                onRemove: sheet.holder.removeDraft(index)
            }
        }

        Rectangle {
            id: inputRow
            objectName: "comment-input-plaque"
            x: 10
            y: draftRows.y + draftRows.height + (draftRows.count > 0 ? 6 : 10)
            width: parent.width - 20
            height: Math.max(38 + 2 * sheet.plaqueInset, fieldSlot.height)
            radius: 24
            color: OstrelThemeColors.inputPlaque

            AbstractButton {
                id: paperclip
                objectName: "commentAttach"
                anchors.bottom: parent.bottom
                anchors.bottomMargin: sheet.plaqueInset
                width: 38
                height: 38
                hoverEnabled: true
                background: Rectangle {
                    radius: 19
                    color: paperclip.hovered ? OstrelThemeColors.theme.hover : "transparent"
                }
                contentItem: Item {
                    StrokeIcon {
                        anchors.centerIn: parent
                        size: 20
                        color: OstrelThemeColors.accent
                        name: "attach"
                    }
                }
                onClicked: pickSheet.open()
            }

            Item {
                id: fieldSlot
                x: paperclip.width + 2
                width: parent.width - x - sendButton.width - sheet.plaqueInset
                height: fieldRepeater.count > 0 ? fieldRepeater.itemAt(0).implicitHeight : 38
                anchors.bottom: parent.bottom

                // A new field key builds a fresh field showing the holder's text.
                Repeater {
                    id: fieldRepeater
                    model: [sheet.holder.fieldKey]
                    delegate: MentionField {
                        objectName: "mentionField"
                        width: fieldSlot.width
                        anchors.bottom: parent ? parent.bottom : undefined
                        initialText: sheet.holder.text
                        autofocus: sheet.holder.autofocus
                        members: sheet.holder.members
                        onEdited: (text) => sheet.holder.onMessageEdit(text)
                        onEnterPressed: (text) => sheet.holder.send(text)
                    }
                }
            }

            AbstractButton {
                id: sendButton
                objectName: "commentSend"
                anchors.right: parent.right
                anchors.rightMargin: sheet.plaqueInset
                anchors.bottom: parent.bottom
                anchors.bottomMargin: sheet.plaqueInset
                width: 38
                height: 38
                enabled: sheet.holder.canSend
                background: Rectangle {
                    radius: 19
                    color: sendButton.enabled ? OstrelThemeColors.accent
                                              : Qt.alpha(OstrelThemeColors.textStrong, 0.08)
                }
                contentItem: Item {
                    StrokeIcon {
                        anchors.centerIn: parent
                        size: 18
                        color: sendButton.enabled ? "white" : OstrelThemeColors.textDisabled
                        name: "send"
                    }
                }
                onClicked: sheet.holder.send(sheet.holder.upgraded(sheet.holder.text))
            }
        }
    }
}
