import QtQuick
import QtQuick.Controls
import Ostrel.App

// The static drawing of one intro slide: "logo", "board", "agents" or "devices".
Item {
    id: art

    property string kind

    readonly property color plaque: OstrelThemeColors.dark ? "#47525D" : "#ECECEC"
    readonly property color panelLine: OstrelThemeColors.dark ? Qt.rgba(1, 1, 1, 0.24) : OstrelThemeColors.lineColor
    readonly property color accent: "#FF005C"
    readonly property color card: OstrelThemeColors.theme.card

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        anchors.centerIn: parent
        sourceComponent: art.kind === "logo" ? logoArt
                       : art.kind === "board" ? boardArt
                       : art.kind === "agents" ? agentsArt
                       : art.kind === "devices" ? devicesArt : null
    }

    component Bar: Rectangle {
        height: 6
        radius: 3
    }

    // A 56-pixel tile of the logo row.
    component Tile: Rectangle {
        property alias icon: glyph.name
        property alias iconColor: glyph.color
        width: 56
        height: 56
        radius: 16
        StrokeIcon {
            id: glyph
            anchors.centerIn: parent
            size: 28
        }
    }

    component MiniCard: Rectangle {
        id: mini
        property bool done
        property bool inProgress
        width: 72
        implicitHeight: cardColumn.implicitHeight + 16
        radius: 8
        color: art.plaque
        Column {
            id: cardColumn
            x: 8
            y: 8
            spacing: 6
            // One row's height for both tops, so that every card is as tall.
            Item {
                width: 52
                height: 14
                StrokeIcon {
                    visible: mini.done
                    name: "checkCircle"
                    size: 14
                    color: art.accent
                }
                Bar {
                    visible: !mini.done
                    anchors.verticalCenter: parent.verticalCenter
                    width: 52
                    color: OstrelThemeColors.textTertiary
                }
            }
            Bar {
                width: mini.inProgress ? 34 : 40
                color: mini.inProgress ? art.accent : OstrelThemeColors.textFaint
            }
        }
    }

    component BoardColumn: Rectangle {
        default property alias cards: cardsColumn.data
        width: 88
        implicitHeight: cardsColumn.implicitHeight + 34
        radius: 12
        color: art.card
        border.color: art.panelLine
        Bar {
            x: 8
            y: 10
            width: 36
            color: OstrelThemeColors.textTertiary
        }
        Column {
            id: cardsColumn
            x: 8
            y: 26
            spacing: 6
        }
    }

    component CheckRow: Row {
        id: checkRow
        property bool ticked
        spacing: 10
        Rectangle {
            width: 16
            height: 16
            radius: 4
            color: checkRow.ticked ? art.accent : "transparent"
            border.width: checkRow.ticked ? 0 : 1.5
            border.color: OstrelThemeColors.textTertiary
            StrokeIcon {
                anchors.centerIn: parent
                visible: checkRow.ticked
                name: "check"
                size: 12
                stroke: 3
                color: "white"
            }
        }
        Bar {
            anchors.verticalCenter: parent.verticalCenter
            width: 84
            color: checkRow.ticked ? OstrelThemeColors.textSecondary : OstrelThemeColors.textTertiary
        }
    }

    // A square device tile whose icon is 52 % of its side.
    component DeviceTile: Rectangle {
        id: tile
        property alias icon: deviceGlyph.name
        property real side: 68
        width: side
        height: side
        radius: side * 0.22
        color: art.plaque
        StrokeIcon {
            id: deviceGlyph
            anchors.centerIn: parent
            size: tile.side * 0.52
            stroke: 1.6
            color: OstrelThemeColors.textSecondary
        }
    }

    Component {
        id: logoArt
        Column {
            spacing: 28
            // The app's logo, as the sign-in screen shows it.
            Image {
                objectName: "introLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/Ostrel/App/images/OSTREL-logo.png"
                width: 96
                height: 96
                sourceSize: Qt.size(192, 192)
                smooth: true
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 16
                Tile {
                    radius: 28
                    color: art.plaque
                    icon: "person"
                    iconColor: OstrelThemeColors.textSecondary
                }
                Tile {
                    color: art.card
                    border.color: art.panelLine
                    icon: "clipboard"
                    iconColor: art.accent
                }
                Tile {
                    color: art.accent
                    icon: "robot"
                    iconColor: "white"
                }
            }
        }
    }

    Component {
        id: boardArt
        Row {
            spacing: 8
            BoardColumn {
                MiniCard {}
                MiniCard {}
            }
            BoardColumn {
                MiniCard { inProgress: true }
                MiniCard {}
            }
            BoardColumn {
                MiniCard { done: true }
                MiniCard { done: true }
            }
        }
    }

    Component {
        id: agentsArt
        Column {
            spacing: 16
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 68
                height: 68
                radius: 18
                color: art.accent
                StrokeIcon {
                    anchors.centerIn: parent
                    name: "robot"
                    size: 38
                    stroke: 1.8
                    color: "white"
                }
            }
            Rectangle {
                width: 220
                implicitHeight: checks.implicitHeight + 32
                radius: 14
                color: art.card
                border.color: art.panelLine
                Column {
                    id: checks
                    x: 16
                    y: 16
                    spacing: 12
                    CheckRow { ticked: true }
                    CheckRow { ticked: true }
                    CheckRow { ticked: false }
                    Rectangle {
                        width: resultRow.implicitWidth + 20
                        height: 28
                        radius: 8
                        color: Qt.rgba(1, 0, 0.36, 0.12)
                        Row {
                            id: resultRow
                            anchors.centerIn: parent
                            spacing: 8
                            StrokeIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "check"
                                size: 13
                                stroke: 3
                                color: art.accent
                            }
                            Bar {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 56
                                color: art.accent
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: devicesArt
        Row {
            spacing: 14
            DeviceTile {
                anchors.verticalCenter: parent.verticalCenter
                side: 80
                icon: "laptop"
            }
            StrokeIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "sync"
                size: 20
                color: OstrelThemeColors.textTertiary
            }
            DeviceTile {
                anchors.verticalCenter: parent.verticalCenter
                icon: "phone"
            }
            StrokeIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "sync"
                size: 20
                color: OstrelThemeColors.textTertiary
            }
            DeviceTile {
                anchors.verticalCenter: parent.verticalCenter
                icon: "globe"
            }
        }
    }
}
