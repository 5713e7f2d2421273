import QtQuick
import QtQuick.Controls
import Ostrel.App

// The router's screen for a location that no route matches.
Page {
    id: page

    property var routeMatch: ({ page: "", location: "", params: {} })
    readonly property bool ru: AppLocalizations.ru

    background: Rectangle {
        color: OstrelThemeColors.theme.pageBackground
    }

    header: AppBar {
        backVisible: Router.pages.length > 1
        onBackClicked: Router.pop()
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12

        Label {
            objectName: "routeErrorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.ru ? "Страница не найдена" : "Page not found"
            color: OstrelThemeColors.textStrong
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "routeErrorLocation"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.routeMatch.location
            color: OstrelThemeColors.textSecondary
            font.family: "monospace"
            font.pixelSize: 13
            wrapMode: Text.WrapAnywhere
        }
        AccentTextButton {
            objectName: "routeErrorHome"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.ru ? "На главную" : "Go home"
            onClicked: Router.go("/")
        }
    }
}
