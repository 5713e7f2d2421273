import QtQuick
import QtQuick.Controls
import Ostrel.App

// The split view's divider: an 11-pixel strip over the seam that lights up under the pointer
// and while dragged; a drag moves the seam between 240 and `upper`.
Item {
    id: divider

    property real seam
    property real upper
    property bool highlighted: hover.hovered || drag.active
    property real startWidth: 0

    signal moved(real width)
    signal ended()

    objectName: "paneDivider"
    x: seam - 5
    width: 11
    z: 5

    Rectangle {
        x: 5
        width: 1
        height: parent.height
        color: divider.highlighted ? OstrelThemeColors.accent : OstrelThemeColors.lineColor
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.SplitHCursor
    }
    DragHandler {
        id: drag
        target: null
        yAxis.enabled: false
        cursorShape: Qt.SplitHCursor
        onActiveChanged: {
            if (active)
                divider.startWidth = divider.seam;
            else
                divider.ended();
        }
        onTranslationChanged: {
            if (active)
                divider.moved(Math.max(240, Math.min(divider.startWidth + translation.x, divider.upper)));
        }
    }
}
