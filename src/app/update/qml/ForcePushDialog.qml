import QtQuick
import QtQuick.Controls
import Ostrel.App

// The server's one-time notice. Only "Понятно" / "Got it" closes it; "Открыть" / "Open" opens its
// address and leaves it open.
OstrelAlertDialog {
    id: dialog

    required property ForcePushNotice notice
    readonly property bool ru: AppLocalizations.ru

    objectName: "forcePushDialog"
    closePolicy: Popup.NoAutoClose
    // A fixed width: the body wraps inside it.
    width: Math.min(440, roomWidth)
    titleText: notice.title
    text: notice.body

    actions: [
        AccentTextButton {
            objectName: "forcePushGotIt"
            text: dialog.ru ? "Понятно" : "Got it"
            onClicked: dialog.close()
        },
        AccentTextButton {
            objectName: "forcePushOpen"
            visible: dialog.notice.hasUrl
            text: dialog.ru ? "Открыть" : "Open"
            onClicked: dialog.notice.openUrl()
        }
    ]

    Component.onCompleted: open()
    onClosed: destroy()
}
