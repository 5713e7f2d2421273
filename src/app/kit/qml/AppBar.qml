import QtQuick
import QtQuick.Controls
import Ostrel.App

// The bar at the top of a page: a back arrow when the page has one, the title (a text, or an
// item of the page's own in `titleContent`), then the page's actions at the right. Every bar
// has one height, so that the pages side by side in the wide shell line up.
Rectangle {
    id: bar

    // The bar's height, its bottom line included.
    readonly property int barHeight: 56
    property string title
    // An item in place of the title text, filling the title's room (e.g. an animated title).
    property alias titleContent: titleBox.data
    // Shows the back arrow; a press emits backClicked.
    property bool backVisible: false
    // A tap on the title emits titleTapped (and shows the clickable cursor).
    property bool titleTappable: false
    // Items at the right, laid out in a row in their order.
    default property alias actions: trailing.data

    signal backClicked()
    signal titleTapped()

    objectName: "appBar"
    implicitHeight: barHeight
    height: barHeight
    color: OstrelThemeColors.theme.appBarBackground
    z: 1

    AppBarButton {
        id: back
        objectName: "backButton"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.backVisible
        glyph: "back"
        onClicked: bar.backClicked()
    }

    Item {
        id: titleArea
        objectName: "appBarTitle"
        anchors.left: bar.backVisible ? back.right : parent.left
        anchors.leftMargin: bar.backVisible ? 8 : 16
        anchors.right: trailing.left
        anchors.rightMargin: 8
        height: parent.height - 1

        Label {
            objectName: "appBarTitleText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            visible: titleBox.children.length === 0
            text: bar.title
            color: OstrelThemeColors.theme.appBarForeground
            font.pixelSize: 20
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Item {
            id: titleBox
            anchors.fill: parent
        }
        TapHandler {
            enabled: bar.titleTappable
            onTapped: bar.titleTapped()
        }
        HoverHandler {
            enabled: bar.titleTappable
            cursorShape: Qt.PointingHandCursor
        }
    }

    Row {
        id: trailing
        objectName: "appBarActions"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: OstrelThemeColors.lineColor
    }
}
