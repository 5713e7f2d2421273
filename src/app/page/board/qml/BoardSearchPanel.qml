import QtQuick
import QtQuick.Controls
import Ostrel.App

// The board's search: a field and "Закрыть" / "Close" above the hits of the board's project in
// the replica, searched at every change of the text. A hit on this board opens in place; any
// other goes to its link.
Rectangle {
    id: panel

    property BoardHolder holder
    readonly property string query: field.text.trim()
    readonly property var hits: query === "" ? [] : holder.search(query)
    readonly property real roomHeight: Window.window ? Window.window.height / 2 : 200

    objectName: "boardSearchPanel"
    color: OstrelThemeColors.cardSurface
    implicitHeight: column.implicitHeight

    function openHit(hit) {
        field.focus = false;
        panel.holder.openHit(hit.taskKey, hit.link);
    }

    Column {
        id: column
        width: parent.width

        Row {
            x: 12
            width: parent.width - 24
            height: 56
            spacing: 8

            Rectangle {
                width: parent.width - close.width - 8
                height: 40
                anchors.verticalCenter: parent.verticalCenter
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: field.activeFocus ? OstrelThemeColors.accent : OstrelThemeColors.lineColor

                StrokeIcon {
                    id: icon
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "search"
                    size: 18
                    color: OstrelThemeColors.textFaint
                }
                TextField {
                    id: field
                    objectName: "boardSearchField"
                    anchors.left: icon.right
                    anchors.leftMargin: 6
                    anchors.right: clear.visible ? clear.left : parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 2
                    rightPadding: 2
                    // Russian in both languages.
                    placeholderText: "Задачи, комментарии"
                    placeholderTextColor: OstrelThemeColors.textFaint
                    color: OstrelThemeColors.textStrong
                    selectionColor: OstrelThemeColors.theme.textSelection
                    selectedTextColor: OstrelThemeColors.textStrong
                    font.pixelSize: 15
                    // Qt's default 32,767 would cut a pasted query without a word.
                    maximumLength: 2147483647
                    background: null
                    focus: true
                    cursorDelegate: Rectangle {
                        width: 2
                        color: OstrelThemeColors.accent
                        visible: field.cursorVisible
                    }
                    Component.onCompleted: forceActiveFocus()
                    Keys.onReturnPressed: focus = false
                    Keys.onEnterPressed: focus = false
                }
                AppIcon {
                    id: clear
                    objectName: "boardSearchClear"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    visible: panel.query !== ""
                    name: "close"
                    size: 18
                    color: OstrelThemeColors.textTertiary
                    TapHandler { onTapped: field.text = "" }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
            AccentTextButton {
                id: close
                objectName: "boardSearchClose"
                anchors.verticalCenter: parent.verticalCenter
                text: AppLocalizations.ru ? "Закрыть" : "Close"
                onClicked: panel.holder.toggleSearch()
            }
        }

        SearchResultsList {
            objectName: "boardSearchResults"
            visible: panel.query !== ""
            width: parent.width
            height: panel.query === "" ? 0
                  : panel.hits.length === 0 ? Math.min(panel.roomHeight, 180)
                  : Math.min(panel.roomHeight, 400, implicitHeight)
            query: panel.query
            hits: panel.hits
            onTapped: (hit) => panel.openHit(hit)
        }

        Rectangle {
            width: parent.width
            height: 1
            color: OstrelThemeColors.lineColor
        }
    }

    Rectangle {
        anchors.top: parent.bottom
        width: parent.width
        height: 6
        gradient: Gradient {
            GradientStop { position: 0; color: OstrelThemeColors.panelShadow }
            GradientStop { position: 1; color: "transparent" }
        }
    }
}
