import QtQuick
import QtQuick.Controls
import Ostrel.App

// The face of one card: its title (three lines at most) and deadline, on the background of its
// state, with the unread marks over its top right corner. Drawn for the card and for its copy
// under the pointer while it is dragged.
Rectangle {
    id: face

    property var card
    property bool hovered: false
    property bool tappable: true

    implicitHeight: content.implicitHeight + 20
    radius: 10
    color: card.finished ? OstrelThemeColors.terminalCell
         : card.unsynced ? OstrelThemeColors.unsyncedCell : OstrelThemeColors.cardSurface
    border.width: 1
    border.color: hovered ? OstrelThemeColors.accent : OstrelThemeColors.cardBorder

    // The elevation: a soft shadow, deeper while hovered, none on a card that cannot be tapped.
    Rectangle {
        z: -1
        anchors.fill: parent
        anchors.topMargin: face.hovered ? 3 : 1.5
        anchors.bottomMargin: face.hovered ? -3 : -1.5
        radius: face.radius
        color: OstrelThemeColors.panelShadow
        visible: face.tappable
        opacity: face.hovered ? 0.5 : 0.3
    }

    Column {
        id: content
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 3

        Label {
            objectName: "cardTitle"
            width: parent.width
            text: face.card.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font.pixelSize: 13
            color: face.card.finished ? OstrelThemeColors.terminalText : OstrelThemeColors.textStrong
        }
        Label {
            objectName: "cardDeadline"
            visible: face.card.deadlineText !== ""
            width: parent.width
            text: face.card.deadlineText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: face.card.deadlineLook === "finished" ? OstrelThemeColors.terminalText
                 : face.card.deadlineLook === "due" ? OstrelThemeColors.accent : OstrelThemeColors.textTertiary
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: -4
        anchors.top: parent.top
        anchors.topMargin: -5
        spacing: 3

        MentionBadge { visible: face.card.unreadMention }
        UnreadBadge {
            unread: face.card.unreadComments
            dot: face.card.neverOpened
            total: face.card.totalComments
        }
    }
}
