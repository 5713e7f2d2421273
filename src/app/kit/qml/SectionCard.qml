import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.App

// A card of a settings-like page: an optional header (title and a trailing button), then
// its content.
Item {
    id: root

    property string title
    property alias trailing: trailingSlot.data
    default property alias content: body.data
    readonly property bool hasHeader: title !== "" || trailingSlot.children.length > 0

    implicitWidth: 360
    implicitHeight: card.height + 8

    Rectangle {
        id: card
        x: 16
        y: 8
        width: root.width - 32
        height: column.height + 32
        radius: 12
        color: OstrelThemeColors.cardSurface

        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            RowLayout {
                visible: root.hasHeader
                width: parent.width

                Label {
                    objectName: "sectionTitle"
                    Layout.fillWidth: true
                    text: root.title
                    color: OstrelThemeColors.textSecondary
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Item {
                    id: trailingSlot
                    implicitWidth: childrenRect.width
                    implicitHeight: childrenRect.height
                }
            }

            Item {
                id: body
                width: parent.width
                height: childrenRect.height
            }
        }
    }
}
