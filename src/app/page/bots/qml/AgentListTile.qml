import QtQuick
import QtQuick.Controls
import Ostrel.App

// One bot in the bots list: its badge, name, e-mail and whether it is set up on this machine.
Item {
    id: root

    property var entry: ({})

    signal tapped(string agentId)

    objectName: "agentTile"
    implicitHeight: 62

    Rectangle {
        visible: root.entry.divider === true
        width: parent.width
        height: 1
        color: OstrelThemeColors.lineColor
    }
    TapHandler { onTapped: root.tapped(root.entry.agentId) }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    Rectangle {
        id: badge
        anchors.verticalCenter: parent.verticalCenter
        width: 42
        height: 42
        radius: 21
        color: Qt.rgba(OstrelThemeColors.accent.r, OstrelThemeColors.accent.g, OstrelThemeColors.accent.b, 0.12)
        StrokeIcon { anchors.centerIn: parent; name: "robot"; size: 22; color: OstrelThemeColors.accent }
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 12
        anchors.right: chevron.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Label {
            width: parent.width
            text: root.entry.title || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: OstrelThemeColors.textStrong
            font.pixelSize: 15
        }
        Label {
            visible: (root.entry.email || "") !== ""
            width: parent.width
            text: root.entry.email || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            color: OstrelThemeColors.textSecondary
        }
        Label {
            visible: root.entry.onThisMachine === true
            text: AppLocalizations.ru ? "на этом компьютере" : "on this machine"
            font.pixelSize: 11
            color: OstrelThemeColors.accent
        }
    }
    StrokeIcon {
        id: chevron
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        name: "chevronRight"
        size: 20
    }
}
