import QtQuick
import QtQuick.Controls
import Ostrel.App

// One search result: the task's key and title on one line, the snippet around the match under it.
AbstractButton {
    id: card

    required property var hit
    property string query

    hoverEnabled: true
    leftPadding: 4
    rightPadding: 4
    topPadding: 6
    bottomPadding: 6
    implicitWidth: content.implicitWidth + leftPadding + rightPadding
    implicitHeight: content.implicitHeight + topPadding + bottomPadding

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: 6
        color: card.pressed || card.hovered ? OstrelThemeColors.theme.hover : "transparent"
    }

    contentItem: Column {
        id: content
        spacing: 2

        Text {
            objectName: "searchHitTitle"
            width: parent.width
            textFormat: Text.StyledText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 13
            color: OstrelThemeColors.textStrong
            text: "<font color=\"" + OstrelThemeColors.accent + "\"><b>" + card.hit.taskKey + ": </b></font>"
                  + card.hit.title.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        }

        Text {
            objectName: "searchHitSnippet"
            width: parent.width
            textFormat: Text.StyledText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            font.pixelSize: 12
            color: OstrelThemeColors.textSecondary
            text: card.hit.snippetText(card.query, OstrelThemeColors.textStrong)
        }
    }
}
