import QtQuick
import QtQuick.Controls
import Ostrel.App

// The server's one-time notice. Only "Понятно" / "Got it" closes it; "Открыть" / "Open" opens its
// address and leaves it open.
Dialog {
    id: dialog

    required property ForcePushNotice notice
    readonly property bool ru: AppLocalizations.ru

    objectName: "forcePushDialog"
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 40 : 400, 440)
    padding: 0
    topPadding: 20
    leftPadding: 24
    rightPadding: 24
    bottomPadding: 8

    background: Rectangle {
        radius: 15
        color: OstrelThemeColors.theme.dialogBackground
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, OstrelThemeColors.dark ? 0.55 : 0.35) }

    header: Label {
        visible: dialog.notice.title.length > 0
        topPadding: 24
        leftPadding: 24
        rightPadding: 24
        wrapMode: Text.Wrap
        font.pixelSize: 18
        font.weight: Font.DemiBold
        color: OstrelThemeColors.textStrong
        text: dialog.notice.title
    }

    contentItem: Label {
        objectName: "forcePushBody"
        wrapMode: Text.Wrap
        font.pixelSize: 15
        lineHeight: 1.2
        color: OstrelThemeColors.textBody
        text: dialog.notice.body
    }

    footer: Row {
        layoutDirection: Qt.RightToLeft
        rightPadding: 12
        bottomPadding: 8
        spacing: 4

        NoticeButton {
            objectName: "forcePushGotIt"
            text: dialog.ru ? "Понятно" : "Got it"
            onClicked: dialog.close()
        }
        NoticeButton {
            objectName: "forcePushOpen"
            visible: dialog.notice.hasUrl
            text: dialog.ru ? "Открыть" : "Open"
            onClicked: dialog.notice.openUrl()
        }
    }

    component NoticeButton: Button {
        id: button
        flat: true
        font.pixelSize: 14
        font.weight: Font.DemiBold
        contentItem: Label {
            text: button.text
            font: button.font
            color: OstrelThemeColors.accent
            horizontalAlignment: Text.AlignHCenter
        }
        background: Rectangle {
            radius: 6
            color: button.hovered ? OstrelThemeColors.theme.hover : "transparent"
        }
    }

    Component.onCompleted: open()
    onClosed: destroy()
}
