import QtQuick
import QtQuick.Controls
import Ostrel.App

// The board's and the archive's bar, on the kit's one app bar: a back arrow unless embedded, the
// title (with a second line when given), a tap on the title when it opens something, and the
// actions at the right.
AppBar {
    id: bar

    property bool showBack: true
    property string titleText
    property string subtitleText

    signal back()

    backVisible: showBack
    onBackClicked: bar.back()

    titleContent: Column {
        objectName: "boardTitle"
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: parent ? parent.width : 0
        spacing: 1
        Label {
            objectName: "boardTitleText"
            width: parent.width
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
            width: parent.width
            text: bar.subtitleText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: OstrelThemeColors.textSecondary
        }
    }
}
