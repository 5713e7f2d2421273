import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task's newest context card above the thread: a header that toggles and, expanded, the
// card's text without its marker, scrolling within 40 % of the window's height.
Item {
    id: card

    property string body
    property string time
    property real screenHeight: 800
    property bool expanded: false

    signal link(string path)

    implicitHeight: box.height + 12

    Rectangle {
        id: box
        x: 10
        y: 6
        width: card.width - 20
        height: header.height + (card.expanded ? bodyView.height + 8 : 0)
        radius: 6
        color: OstrelThemeColors.inputPlaque
        border.width: 1
        border.color: OstrelThemeColors.lineColor
        clip: true

        Item {
            id: header
            objectName: "contextCardHeader"
            width: parent.width
            height: Math.max(title.implicitHeight, 20) + 12

            Text {
                id: title
                x: 10
                width: parent.width - x - timeText.width - 20 - 26
                anchors.verticalCenter: parent.verticalCenter
                text: "📌 Контекст"
                elide: Text.ElideRight
                color: OstrelThemeColors.textStrong
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                id: timeText
                anchors.right: chevron.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: card.time
                color: OstrelThemeColors.textSecondary
                font.pixelSize: 12
                font.weight: Font.Light
            }
            StrokeIcon {
                id: chevron
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                size: 20
                name: card.expanded ? "collapse" : "expand"
            }
            TapHandler {
                onTapped: card.expanded = !card.expanded
            }
        }

        Flickable {
            id: bodyView
            objectName: "contextCardBody"
            visible: card.expanded
            x: 10
            y: header.height
            width: parent.width - 20
            height: Math.min(bodyText.implicitHeight, card.screenHeight * 0.4)
            contentHeight: bodyText.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            MarkdownText {
                id: bodyText
                width: bodyView.width
                fontSize: 13
                text: card.body
                onLink: (path) => card.link(path)
            }
        }
    }
}
