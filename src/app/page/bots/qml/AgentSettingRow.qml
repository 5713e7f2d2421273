import QtQuick
import QtQuick.Controls
import Ostrel.App

// One row of a bot's settings card: the label in a column 110 wide, the value beside it, both
// at the top.
Row {
    id: row

    property string label
    property string value
    property bool monospace: false

    topPadding: 5
    bottomPadding: 5
    spacing: 0

    Label {
        objectName: "settingLabel"
        width: 110
        text: row.label
        color: OstrelThemeColors.textSecondary
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
    SelectableText {
        objectName: "settingValue"
        width: Math.max(0, row.width - 110)
        text: row.value
        color: OstrelThemeColors.textBody
        font.pixelSize: 13
        font.family: row.monospace ? "DejaVu Sans Mono" : Qt.application.font.family
        wrapMode: Text.WrapAnywhere
    }
}
