import QtQuick
import QtQuick.Controls
import Ostrel.App

// The three theme cards, the current mode marked; a tap makes that mode the app's at once.
Item {
    id: section

    required property PersonalHolder holder
    // The phone miniatures below 720 logical pixels, else the desktop ones.
    property bool phone: false
    readonly property var options: [
        { mode: "light", ru: "Светлая", en: "Light" },
        { mode: "dark", ru: "Тёмная", en: "Dark" },
        { mode: "system", ru: "Системная", en: "System" }
    ]

    implicitHeight: cards.height + 8
    implicitWidth: cards.width

    component Miniature: Item {
        id: miniature
        required property var theme
        required property bool phone

        Loader {
            anchors.fill: parent
            sourceComponent: miniature.phone ? phonePreview : desktopPreview
        }
        Component {
            id: desktopPreview
            ThemePreview { theme: miniature.theme }
        }
        Component {
            id: phonePreview
            MobileThemePreview { theme: miniature.theme }
        }
    }

    Row {
        id: cards
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        spacing: 14

        Repeater {
            model: section.options

            Column {
                id: card

                required property var modelData
                readonly property bool current: section.holder.themeMode === modelData.mode

                objectName: "themeCard_" + modelData.mode
                spacing: 6

                Item {
                    width: 92
                    height: 60

                    Item {
                        objectName: "themeMiniature"
                        property bool phone: section.phone
                        anchors.fill: parent
                        anchors.margins: 5

                        Miniature {
                            visible: card.modelData.mode !== "system"
                            anchors.fill: parent
                            theme: section.holder.previewTheme(card.modelData.mode === "dark")
                            phone: section.phone
                        }
                        Row {
                            visible: card.modelData.mode === "system"
                            anchors.fill: parent

                            Miniature {
                                width: parent.width / 2
                                height: parent.height
                                theme: section.holder.previewTheme(false)
                                phone: section.phone
                            }
                            Miniature {
                                width: parent.width / 2
                                height: parent.height
                                theme: section.holder.previewTheme(true)
                                phone: section.phone
                            }
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: "transparent"
                        border.width: 2
                        border.color: card.current ? OstrelThemeColors.accent : OstrelThemeColors.lineColor
                    }
                    Rectangle {
                        objectName: "themeCardCheck"
                        visible: card.current
                        x: parent.width - 12
                        y: -6
                        width: 18
                        height: 18
                        radius: 9
                        color: OstrelThemeColors.accent

                        StrokeIcon {
                            anchors.centerIn: parent
                            name: "check"
                            size: 12
                            stroke: 2.4
                            color: "white"
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: section.holder.setThemeMode(card.modelData.mode)
                    }
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: AppLocalizations.ru ? card.modelData.ru : card.modelData.en
                    font.pixelSize: 12
                    color: card.current ? OstrelThemeColors.accent : OstrelThemeColors.textSecondary
                }
            }
        }
    }
}
