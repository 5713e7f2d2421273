import QtQuick
import QtQuick.Controls
import Ostrel.App

// Draws what AppOverlay holds: the short notice at the bottom, the banners at the top and
// the dialogs, each a modal OstrelAlertDialog made when asked and destroyed once closed.
Item {
    id: layer

    anchors.fill: parent

    function openDialog(id, confirming, title, text) {
        const dialog = dialogComponent.createObject(Overlay.overlay, {
            dialogId: id, confirming: confirming, titleText: title, text: text
        });
        dialog.open();
    }

    // Makes the popups those of the banners AppOverlay draws. Run later, not at once: the banner
    // may be the one whose handler is calling, and a burst of banners makes only the last few.
    function syncBanners() {
        const drawn = AppOverlay.drawnBanners;
        const kept = {};
        for (const banner of drawn)
            kept[banner.bannerId] = true;
        for (let i = banners.count - 1; i >= 0; --i) {
            if (!kept[banners.get(i).bannerId]) {
                // Closed first: the removed popup is only deleted later.
                bannerPopups.objectAt(i).close();
                banners.remove(i);
            }
        }
        // Both lists run oldest first; an older banner that newer ones uncovered goes under them.
        let row = 0;
        for (const banner of drawn) {
            if (row >= banners.count || banners.get(row).bannerId !== banner.bannerId)
                banners.insert(row, banner);
            ++row;
        }
    }

    Connections {
        target: AppOverlay
        function onDialogOpened(id, confirming, title, text) { layer.openDialog(id, confirming, title, text); }
        function onDrawnBannersChanged() { Qt.callLater(layer.syncBanners); }
    }

    Component {
        id: dialogComponent

        OstrelAlertDialog {
            id: dialog

            property int dialogId
            property bool confirming
            property bool answeredYes: false

            objectName: confirming ? "confirmDialog" : "alertDialog"
            defaultButton: confirming ? yesButton : okButton
            // The flow runs right to left: "Да" stands left of "Нет".
            actions: [
                AccentTextButton {
                    objectName: "dialogNo"
                    visible: dialog.confirming
                    text: AppLocalizations.ru ? "Нет" : "No"
                    onClicked: dialog.close()
                },
                AccentTextButton {
                    id: yesButton
                    objectName: "dialogYes"
                    visible: dialog.confirming
                    text: AppLocalizations.ru ? "Да" : "Yes"
                    onClicked: {
                        dialog.answeredYes = true;
                        dialog.close();
                    }
                },
                AccentTextButton {
                    id: okButton
                    objectName: "dialogOk"
                    visible: !dialog.confirming
                    text: AppLocalizations.ru ? "ОК" : "OK"
                    onClicked: dialog.close()
                }
            ]

            onClosed: {
                AppOverlay.dialogClosed(dialogId, answeredYes);
                dialog.destroy();
            }
        }
    }

    ListModel {
        id: banners
    }

    // Banners and the notice are popups of their own, so that they show over the dialogs too.
    Instantiator {
        id: bannerPopups
        model: banners

        delegate: Popup {
            id: banner

            required property int bannerId
            required property string title
            required property string text

            parent: layer
            // A newer banner lies over an older one, also over one whose popup opened later.
            z: bannerId
            x: (layer.width - width) / 2
            y: 8
            width: Math.min(layer.width - 24, 520)
            padding: 0
            modal: false
            focus: false
            closePolicy: Popup.NoAutoClose
            background: null
            Component.onCompleted: open()

            enter: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
            }

            contentItem: Item {
                objectName: "banner"
                implicitHeight: card.height + 4

                Rectangle {
                    // The card's shadow.
                    x: card.x
                    y: card.y + 3
                    width: card.width
                    height: card.height
                    radius: card.radius
                    color: OstrelThemeColors.panelShadow
                }

                Rectangle {
                    id: card
                    y: Math.min(0, swipe.travel)
                    width: parent.width
                    height: content.implicitHeight + 20
                    radius: 14
                    color: OstrelThemeColors.theme.dialogBackground
                    border.width: 1
                    border.color: OstrelThemeColors.lineColor

                    Column {
                        id: content
                        x: 20
                        y: 5
                        width: card.width - 20 - 10 - closeButton.width - 8
                        topPadding: 6
                        spacing: 2

                        Label {
                            objectName: "bannerTitle"
                            width: parent.width
                            text: banner.title
                            color: OstrelThemeColors.textStrong
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "bannerText"
                            width: parent.width
                            text: banner.text
                            color: OstrelThemeColors.textBody
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                            maximumLineCount: 4
                            elide: Text.ElideRight
                        }
                    }

                    // A tap calls the banner's action; a swipe up dismisses it. The area takes the
                    // press, so neither reaches the banners below.
                    MouseArea {
                        id: swipe

                        property real startY: 0
                        property real travel: 0

                        anchors.fill: parent
                        preventStealing: true
                        onPressed: (mouse) => { startY = mapToItem(null, mouse.x, mouse.y).y; travel = 0; }
                        onPositionChanged: (mouse) => { travel = mapToItem(null, mouse.x, mouse.y).y - startY; }
                        onReleased: {
                            if (travel < -16)
                                AppOverlay.dismissBanner(banner.bannerId);
                            else if (Math.abs(travel) < 8)
                                AppOverlay.tapBanner(banner.bannerId);
                            travel = 0;
                        }
                        onCanceled: travel = 0
                    }

                    Item {
                        id: closeButton
                        objectName: "bannerClose"
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        y: 8
                        width: 28
                        height: 28

                        AppIcon {
                            anchors.centerIn: parent
                            name: "close"
                            size: 18
                            color: OstrelThemeColors.textStrong
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: AppOverlay.dismissBanner(banner.bannerId)
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: notice

        parent: layer
        x: (layer.width - width) / 2
        y: layer.height - height - Math.max(48, layer.height * 0.1)
        width: Math.min(noticeText.implicitWidth, layer.width - 48)
        padding: 0
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        visible: AppOverlay.noticeShown

        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
        }

        background: Rectangle {
            objectName: "notice"
            radius: height / 2
            color: OstrelThemeColors.dark ? "#F2F2F5" : "#2A2A2E"
        }
        contentItem: Label {
            id: noticeText
            objectName: "noticeText"
            topPadding: 9
            bottomPadding: 9
            leftPadding: 16
            rightPadding: 16
            text: AppOverlay.noticeText
            color: OstrelThemeColors.dark ? "#1C1C1E" : "white"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
