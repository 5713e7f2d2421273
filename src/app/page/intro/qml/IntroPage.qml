import QtQuick
import QtQuick.Controls
import Ostrel.App

// The onboarding slides with Skip, Next and Get started.
Rectangle {
    id: page

    // The route's match; its "replay" parameter says where the intro returns to.
    property var routeMatch: null
    property IntroHolder holder: IntroHolder {
        replay: !!(page.routeMatch && page.routeMatch.params.replay)
    }
    // How long "Next" takes to bring the next slide in.
    property int nextDuration: 250

    color: OstrelThemeColors.theme.pageBackground
    focus: true

    // The system's back action: only a replay may be left this way.
    Keys.onEscapePressed: (event) => { event.accepted = page.holder.back(); }
    Keys.onBackPressed: (event) => { event.accepted = page.holder.back(); }

    function next() {
        const target = page.holder.index + 1;
        if (target >= pager.count || slide.running)
            return;
        slide.to = target * pager.width + pager.originX;
        slide.toIndex = target;
        slide.start();
    }

    ListView {
        id: pager
        objectName: "introPager"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bar.top
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: page.holder.slides

        // A swipe settles on one slide; that slide becomes the current one.
        onMovementEnded: page.holder.setIndex(indexAt(contentX + width / 2, height / 2))
        onWidthChanged: if (!slide.running) contentX = page.holder.index * width + originX

        delegate: Flickable {
            id: slideView
            required property var modelData
            width: pager.width
            height: pager.height
            contentWidth: width
            contentHeight: Math.max(height, slideColumn.implicitHeight + 48)
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: slideColumn
                width: Math.min(slideView.width - 64, 560)
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(24, (slideView.height - implicitHeight) / 2)
                spacing: 0

                Item {
                    width: parent.width
                    height: 230
                    IntroArt {
                        id: drawing
                        kind: slideView.modelData.art
                        anchors.centerIn: parent
                        width: implicitWidth
                        height: implicitHeight
                        scale: Math.min(1, parent.width / Math.max(1, implicitWidth),
                                        parent.height / Math.max(1, implicitHeight))
                    }
                }
                Item { width: 1; height: 28 }
                Label {
                    objectName: "introTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: slideView.modelData.title
                    color: OstrelThemeColors.textStrong
                    font.pixelSize: 24
                    font.weight: Font.Bold
                }
                Item { width: 1; height: 14 }
                Label {
                    objectName: "introText"
                    width: Math.min(parent.width, 420)
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: slideView.modelData.text
                    color: OstrelThemeColors.textSecondary
                    font.pixelSize: 15
                    lineHeight: 1.45
                }
            }
        }
    }

    NumberAnimation {
        id: slide
        property int toIndex
        target: pager
        property: "contentX"
        duration: page.nextDuration
        easing.type: Easing.OutCubic
        onFinished: page.holder.setIndex(slide.toIndex)
    }

    component TextAction: AbstractButton {
        id: action
        property color textColor
        property int textSize: 14
        property int textWeight: Font.Normal
        implicitWidth: caption.implicitWidth + 24
        implicitHeight: 40
        hoverEnabled: true
        contentItem: Label {
            id: caption
            text: action.text
            color: action.textColor
            opacity: action.pressed ? 0.6 : 1
            font.pixelSize: action.textSize
            font.weight: action.textWeight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: action.hovered ? OstrelThemeColors.theme.hover : "transparent"
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 72

        Item {
            anchors.left: parent.left
            width: 110
            height: parent.height
            TextAction {
                objectName: "introSkip"
                anchors.verticalCenter: parent.verticalCenter
                visible: !page.holder.last
                text: AppLocalizations.ru ? "Пропустить" : "Skip"
                textColor: OstrelThemeColors.textTertiary
                onClicked: page.holder.finish()
            }
        }

        Row {
            anchors.centerIn: parent
            Repeater {
                model: page.holder.slides.length
                Item {
                    required property int index
                    width: dot.width + 6
                    height: 8
                    Rectangle {
                        id: dot
                        objectName: "introDot"
                        x: 3
                        width: index === page.holder.index ? 20 : 8
                        height: 8
                        radius: 4
                        color: index === page.holder.index ? OstrelThemeColors.accent
                             : OstrelThemeColors.dark ? Qt.rgba(1, 1, 1, 0.6) : OstrelThemeColors.textFaint
                        Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                        Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutQuad } }
                    }
                }
            }
        }

        Item {
            anchors.right: parent.right
            width: Math.max(110, start.implicitWidth)
            height: parent.height
            TextAction {
                objectName: "introNext"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !page.holder.last
                text: AppLocalizations.ru ? "Далее" : "Next"
                textColor: OstrelThemeColors.accent
                textSize: 16
                textWeight: Font.Medium
                onClicked: page.next()
            }
            AbstractButton {
                id: start
                objectName: "introStart"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: page.holder.last
                text: AppLocalizations.ru ? "Начать" : "Get started"
                implicitWidth: startCaption.implicitWidth + 36
                implicitHeight: 40
                contentItem: Label {
                    id: startCaption
                    text: start.text
                    color: "white"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 20
                    color: OstrelThemeColors.accent
                    opacity: start.pressed ? 0.8 : 1
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                // The push service never runs on this platform, so there is no permission to ask.
                onClicked: page.holder.finish()
            }
        }
    }

    Component.onCompleted: {
        holder.start();
        forceActiveFocus();
    }
    Component.onDestruction: holder.close()
}
