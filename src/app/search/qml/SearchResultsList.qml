import QtQuick
import QtQuick.Controls
import Ostrel.App

// The hits of a text search over tasks and comments; a tap reports the hit.
Item {
    id: root

    // SearchHitItem values, in the order to show.
    property var hits: []
    property string query
    // Only as tall as the cards, without over-scrolling (the board panel's box); else it fills
    // its space and scrolls.
    property bool shrinkWrap: false

    signal tapped(var hit)

    implicitHeight: hits.length === 0 ? empty.implicitHeight + 24
                                      : list.contentHeight + list.topMargin + list.bottomMargin

    Text {
        id: empty
        objectName: "searchEmpty"
        visible: root.hits.length === 0
        anchors.centerIn: parent
        width: parent.width - 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        // Russian in both languages.
        text: "Ничего не найдено"
        color: OstrelThemeColors.textFaint
        font.pixelSize: 13
    }

    // The cards of the hits that stay are kept when the list is asked again.
    SearchHitsModel {
        id: hitRows
        hits: root.hits
    }

    ListView {
        id: list
        objectName: "searchResults"
        visible: root.hits.length > 0
        anchors.fill: parent
        leftMargin: 10
        rightMargin: 10
        topMargin: 4
        spacing: 4
        clip: true
        model: hitRows
        interactive: !root.shrinkWrap
        boundsBehavior: root.shrinkWrap ? Flickable.StopAtBounds : Flickable.DragAndOvershootBounds

        delegate: SearchHitCard {
            objectName: "searchHit"
            width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
            query: root.query
            onClicked: root.tapped(hit)
        }
    }
}
