import QtQuick
import QtQuick.Controls
import Ostrel.App

// The projects screen's title: animated while connecting or updating.
DotsText {
    id: title

    required property SyncTitleHolder holder

    objectName: "syncAwareTitle"
    baseText: holder.text
    running: holder.animated
    color: OstrelThemeColors.textStrong
    font.pixelSize: 20
    font.weight: Font.DemiBold
    elide: Text.ElideRight

    Component.onDestruction: holder.close()
}
