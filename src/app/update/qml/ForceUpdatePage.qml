import QtQuick
import QtQuick.Controls
import Ostrel.App

// The only screen of an app below the minimum version; it cannot be left.
Page {
    id: page

    required property string version
    readonly property bool ru: AppLocalizations.ru
    readonly property string shownVersion: version.length > 0 ? version : "?"

    objectName: "forceUpdatePage"
    padding: 0
    background: Rectangle { color: OstrelThemeColors.theme.pageBackground }

    Keys.onBackPressed: (event) => { event.accepted = true }

    ForceUpdateActions { id: actions }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 64)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(parent.width - 64, 440)
            anchors.centerIn: parent
            spacing: 0

            SystemUpdateIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 72
                height: 72
                color: OstrelThemeColors.accent
            }

            Item { width: 1; height: 24 }

            Label {
                objectName: "forceUpdateTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: OstrelThemeColors.textStrong
                font.pixelSize: 22
                font.weight: Font.DemiBold
                text: page.ru ? "Нужно обновление" : "Update required"
            }

            Item { width: 1; height: 12 }

            Label {
                objectName: "forceUpdateText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: OstrelThemeColors.textBody
                font.pixelSize: 15
                lineHeight: 1.2
                text: page.ru
                      ? "Версия " + page.shownVersion + " больше не поддерживается. Обновите приложение, чтобы продолжить."
                      : "Version " + page.shownVersion + " is no longer supported. Update the app to continue."
            }

            Item { width: 1; height: 28 }

            Button {
                id: updateButton
                objectName: "updateButton"
                anchors.horizontalCenter: parent.horizontalCenter
                leftPadding: 30
                rightPadding: 30
                implicitWidth: Math.max(120, contentItem.implicitWidth + leftPadding + rightPadding)
                implicitHeight: 40
                text: page.ru ? "Обновить" : "Update"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                contentItem: Label {
                    text: updateButton.text
                    font: updateButton.font
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: OstrelThemeColors.theme.raisedButtonForeground
                }
                background: Rectangle {
                    radius: 12
                    color: updateButton.down ? Qt.darker(OstrelThemeColors.theme.raisedButtonBackground, 1.1)
                                             : OstrelThemeColors.theme.raisedButtonBackground
                }
                onClicked: actions.update()
            }

            Item { width: 1; height: 8 }

            Button {
                id: downloadButton
                objectName: "downloadButton"
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                text: page.ru ? "Скачать на сайте" : "Download on the website"
                font.pixelSize: 14
                contentItem: Label {
                    text: downloadButton.text
                    font: downloadButton.font
                    horizontalAlignment: Text.AlignHCenter
                    color: OstrelThemeColors.accent
                }
                background: Rectangle {
                    radius: 6
                    color: downloadButton.hovered ? OstrelThemeColors.theme.hover : "transparent"
                }
                onClicked: actions.openDownloadPage()
            }
        }
    }
}
