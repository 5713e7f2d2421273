import QtQuick
import QtQuick.Controls
import Ostrel.App

// The pick sheet: "From gallery" keeps the sheet open until the image picker returns; "From
// files" closes it first. A tap outside closes it; there is no cancel action.
Drawer {
    id: sheet

    // A NewTaskHolder: it runs the pickers and adds what comes back.
    property QtObject form
    readonly property bool ru: AppLocalizations.ru

    objectName: "attachmentPickSheet"
    focus: true
    edge: Qt.BottomEdge
    modal: true
    interactive: false
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 440) : 440
    x: parent ? (parent.width - width) / 2 : 0
    height: 105 + topPadding + bottomPadding
    topPadding: 8
    bottomPadding: 16

    background: Rectangle {
        radius: 15
        color: OstrelThemeColors.theme.bottomSheetBackground
        border.width: OstrelThemeColors.dark ? 1 : 0
        border.color: OstrelThemeColors.lineColor
    }

    Overlay.modal: SheetDimming {}

    Connections {
        target: sheet.form
        function onPickFinished() { sheet.close(); }
    }

    component Action: ItemDelegate {
        id: action
        width: parent ? parent.width : 0
        height: 52
        hoverEnabled: true
        background: Rectangle {
            color: action.hovered ? OstrelThemeColors.theme.hover : "transparent"
        }
        contentItem: Label {
            text: action.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: OstrelThemeColors.accent
            font.pixelSize: 17
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    contentItem: Column {
        width: sheet.availableWidth
        Action {
            objectName: "pickGallery"
            text: sheet.ru ? "Из галереи" : "From gallery"
            onClicked: sheet.form.pickAttachments("gallery")
        }
        Rectangle {
            width: sheet.availableWidth
            height: 1
            color: OstrelThemeColors.lineColor
        }
        Action {
            objectName: "pickFiles"
            text: sheet.ru ? "Из файлов" : "From files"
            onClicked: {
                sheet.close();
                sheet.form.pickAttachments("files");
            }
        }
    }
}
