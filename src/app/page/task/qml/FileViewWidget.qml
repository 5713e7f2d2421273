import QtQuick
import QtQuick.Controls
import Ostrel.App

// One attachment row: the file's name in the accent colour, a link unless it is still
// uploading, then the spinner while uploading and the remove icon where removal is offered.
Item {
    id: row

    // An UploadingAttachmentView.
    required property var attachment
    property bool removable: false

    signal open()
    signal remove()

    implicitHeight: 28
    implicitWidth: 200

    Label {
        id: name
        objectName: "fileName"
        anchors.left: parent.left
        anchors.right: trailing.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: row.attachment.name
        color: OstrelThemeColors.accent
        font.pixelSize: 13
        font.underline: !row.attachment.uploading && link.hovered
        elide: Text.ElideRight

        HoverHandler {
            id: link
            enabled: !row.attachment.uploading
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            objectName: "fileLink"
            enabled: !row.attachment.uploading
            onTapped: row.open()
        }
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        OstrelProgress {
            objectName: "fileSpinner"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.attachment.uploading
            size: 12
            strokeWidth: 1
        }
        AbstractButton {
            objectName: "fileRemove"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.removable
            implicitWidth: 24
            implicitHeight: 24
            contentItem: AppIcon {
                name: "close"
                size: 18
                color: OstrelThemeColors.textSecondary
            }
            onClicked: row.remove()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
