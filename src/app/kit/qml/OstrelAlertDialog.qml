import QtQuick
import QtQuick.Controls
import Ostrel.App

// The app's dialog frame: a title, content (a text by default) and a row of actions that
// wraps when they do not fit. `fixedWidth` lays the content out 400 wide, or as wide as a narrower
// window leaves. Every dialog closes when the app closes all of them (going back to the projects
// list). While it shows its text, Enter clicks `defaultButton` (a question's default answer) and
// Escape closes it.
Dialog {
    id: dialog

    property string titleText
    property string text
    property bool fixedWidth: false
    property alias actions: actionFlow.data
    property Item defaultButton: null
    // Set while the app closes every dialog: a dialog that refuses to close gives way then.
    property bool closingAll: false
    readonly property real roomWidth: (parent ? parent.width : 480) - leftMargin - rightMargin

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    leftMargin: 20
    rightMargin: 20
    topMargin: 5
    bottomMargin: 5
    leftPadding: 24
    rightPadding: 24
    topPadding: 8
    bottomPadding: 8
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: fixedWidth ? Math.min(400 + leftPadding + rightPadding, roomWidth)
                      : Math.min(Math.max(implicitWidth, 300), 460, roomWidth)

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
    }

    background: Rectangle {
        radius: 15
        color: OstrelThemeColors.theme.dialogBackground
        border.width: OstrelThemeColors.dark ? 1 : 0
        border.color: OstrelThemeColors.lineColor
    }

    Overlay.modal: Rectangle {
        color: OstrelThemeColors.dark ? "#99000000" : "#66000000"
    }

    header: Label {
        objectName: "dialogTitle"
        visible: dialog.titleText !== ""
        text: dialog.titleText
        color: OstrelThemeColors.textStrong
        font.pixelSize: 18
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        bottomPadding: 6
    }

    function clickDefault() {
        if (defaultButton && defaultButton.visible && defaultButton.enabled)
            defaultButton.clicked();
    }

    contentItem: Label {
        objectName: "dialogText"
        // Holds the dialog's focus, so that its keys reach it.
        focus: true
        Keys.onReturnPressed: dialog.clickDefault()
        Keys.onEnterPressed: dialog.clickDefault()
        text: dialog.text
        color: OstrelThemeColors.textBody
        font.pixelSize: 14
        wrapMode: Text.Wrap
        lineHeight: 1.15
    }

    Connections {
        target: AppOverlay
        function onDialogsClosed() {
            dialog.closingAll = true;
            dialog.close();
        }
    }

    footer: Item {
        implicitHeight: actionFlow.implicitHeight + 16
        // From the actions themselves: the flow's own implicit width follows the width it is
        // given, which follows the dialog's width.
        implicitWidth: {
            let sum = 0;
            const actions = actionFlow.children;
            for (let i = 0; i < actions.length; ++i)
                if (actions[i].visible)
                    sum += actions[i].implicitWidth + actionFlow.spacing;
            return sum + 32;
        }

        Flow {
            id: actionFlow
            x: 16
            y: 4
            width: parent.width - 32
            spacing: 4
            layoutDirection: Qt.RightToLeft
        }
    }
}
