import QtQuick
import QtQuick.Controls
import Ostrel.App

// The board's and the archive's bar: a back arrow unless embedded, the title (with a second
// line when given), a tap on the title when it opens something, and the actions at the right.
Rectangle {
    id: bar

    property bool showBack: true
    property string titleText
    property string subtitleText
    property bool titleTappable: false
    default property alias actions: actionRow.data

    signal back()
    signal titleTapped()

    objectName: "boardAppBar"
    height: 56
    color: OstrelThemeColors.theme.appBarBackground

    AbstractButton {
        id: backButton
        objectName: "backButton"
        visible: bar.showBack
        x: 8
        width: visible ? 40 : 0
        height: 40
        anchors.verticalCenter: parent.verticalCenter
        onClicked: bar.back()
        contentItem: Item {
            StrokeIcon {
                anchors.centerIn: parent
                name: "back"
                size: 22
                color: OstrelThemeColors.theme.appBarForeground
            }
        }
        background: Rectangle {
            radius: 20
            color: OstrelThemeColors.accent
            opacity: backButton.hovered ? 0.06 : 0
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    AbstractButton {
        id: titleArea
        objectName: "boardTitle"
        anchors.left: backButton.right
        anchors.leftMargin: 8
        anchors.right: actionRow.left
        anchors.rightMargin: 8
        height: parent.height
        enabled: bar.titleTappable
        onClicked: bar.titleTapped()
        background: Item {}
        contentItem: Item {
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Label {
                    objectName: "boardTitleText"
                    width: titleArea.width
                    text: bar.titleText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: OstrelThemeColors.theme.appBarForeground
                }
                Label {
                    objectName: "boardSubtitle"
                    visible: bar.subtitleText !== ""
                    width: titleArea.width
                    text: bar.subtitleText
                    elide: Text.ElideRight
                    font.pointSize: 12
                    color: OstrelThemeColors.textSecondary
                }
            }
        }
        HoverHandler { enabled: bar.titleTappable; cursorShape: Qt.PointingHandCursor }
    }

    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: OstrelThemeColors.lineColor
    }
}
