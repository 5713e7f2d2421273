import QtQuick
import QtQuick.Controls
import Ostrel.App

// The app's circular progress indicator in the accent colour, centred in its box; `size`
// gives the box a side (else 36).
Item {
    id: root

    property real size: 0
    property real strokeWidth: 4

    implicitWidth: size > 0 ? size : 36
    implicitHeight: implicitWidth

    Canvas {
        id: ring
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        onWidthChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = (width - root.strokeWidth) / 2;
            ctx.strokeStyle = OstrelThemeColors.accent;
            ctx.lineWidth = root.strokeWidth;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5);
            ctx.stroke();
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
