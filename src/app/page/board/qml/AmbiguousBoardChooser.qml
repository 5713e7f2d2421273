import QtQuick
import QtQuick.Controls
import Ostrel.App

// Shown instead of a board when its key names several projects: the prompt and one entry per
// project, the asked task's title above the project's name when there is one.
Item {
    id: chooser

    property BoardHolder holder

    objectName: "boardChooser"

    Label {
        id: prompt
        objectName: "chooserPrompt"
        x: 16
        y: 16
        width: parent.width - 32
        text: chooser.holder.chooserPrompt
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: OstrelThemeColors.textSecondary
    }

    ListView {
        anchors.top: prompt.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: chooser.holder.candidates

        delegate: ItemDelegate {
            required property var modelData
            required property int index
            objectName: "chooserEntry"
            width: ListView.view.width
            leftPadding: 16
            rightPadding: 16
            topPadding: 10
            bottomPadding: 10
            onClicked: chooser.holder.choose(index)
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            background: Rectangle {
                color: parent.hovered ? OstrelThemeColors.theme.hover : "transparent"
            }
            contentItem: Column {
                spacing: 2
                Label {
                    width: parent.width
                    text: modelData.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: OstrelThemeColors.textStrong
                }
                Label {
                    visible: modelData.hasTask
                    width: parent.width
                    text: modelData.projectName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: OstrelThemeColors.textSecondary
                }
            }
        }
    }
}
