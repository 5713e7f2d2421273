import QtQuick
import QtQuick.Controls
import Ostrel.App

// The app log or one bot's log, with copy, save and share.
Rectangle {
    id: page

    property var routeMatch: null
    property LogsHolder holder: LogsHolder {}
    readonly property var logState: holder.state

    color: OstrelThemeColors.theme.pageBackground

    AppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: AppLocalizations.ru ? "Журналы" : "Logs"
        backVisible: true
        onBackClicked: Router.pop()

        AppBarButton {
            objectName: "logsCopy"
            glyph: "copy"
            tip: AppLocalizations.ru ? "Скопировать" : "Copy"
            onClicked: page.holder.copy()
        }
        AppBarButton {
            objectName: "logsSave"
            glyph: "save"
            tip: AppLocalizations.ru ? "Сохранить в файл" : "Save to file"
            onClicked: page.holder.saveToFile()
        }
        AppBarButton {
            objectName: "logsShare"
            glyph: "share"
            tip: AppLocalizations.ru ? "Поделиться" : "Share"
            onClicked: page.holder.share()
        }
    }

    ListView {
        id: chips
        objectName: "logsChips"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 48
        orientation: ListView.Horizontal
        leftMargin: 12
        rightMargin: 12
        spacing: 8
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.logState.chips
        delegate: AbstractButton {
            id: chip
            required property var modelData
            objectName: "logsChip"
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            text: modelData.label
            checked: modelData.selected
            hoverEnabled: true
            implicitHeight: 32
            implicitWidth: chipRow.implicitWidth + 24
            contentItem: Item {
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 6
                    StrokeIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: chip.checked
                        name: "check"
                        size: 14
                        stroke: 2.6
                        color: OstrelThemeColors.accent
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.text
                        color: chip.checked ? OstrelThemeColors.accent : OstrelThemeColors.textBody
                        font.pixelSize: 13
                        font.weight: chip.checked ? Font.DemiBold : Font.Normal
                    }
                }
            }
            background: Rectangle {
                radius: 8
                color: chip.checked ? Qt.rgba(1, 0, 0.36, OstrelThemeColors.dark ? 0.18 : 0.10)
                     : chip.hovered ? OstrelThemeColors.theme.hover : "transparent"
                border.width: 1
                border.color: chip.checked ? "transparent" : OstrelThemeColors.lineColor
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            onClicked: Qt.callLater(page.holder.choose, modelData.path)
        }
    }

    Item {
        id: body
        anchors.top: chips.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        OstrelProgress {
            objectName: "logsLoading"
            anchors.centerIn: parent
            visible: page.logState.loading
        }

        Label {
            objectName: "logsEmpty"
            anchors.centerIn: parent
            visible: !page.logState.loading && page.logState.lines.length === 0
            text: AppLocalizations.ru ? "Пока ничего нет" : "Nothing here yet"
            color: OstrelThemeColors.textTertiary
            font.pixelSize: 15
        }

        ListView {
            id: lines
            objectName: "logsLines"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 4
            visible: !page.logState.loading && page.logState.lines.length > 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: visible ? page.logState.lines : []
            topMargin: 4
            bottomMargin: 8
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Text {
                required property string modelData
                width: lines.width - 16
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                color: OstrelThemeColors.textBody
                font.family: Qt.platform.os === "windows" ? "Consolas" : "monospace"
                font.pixelSize: 12
                lineHeight: 1.45
            }
            // The newest line, at the bottom, in view once the lines are laid out.
            onCountChanged: Qt.callLater(lines.positionViewAtEnd)
        }
    }

    Component.onCompleted: holder.start()
    Component.onDestruction: holder.close()
}
