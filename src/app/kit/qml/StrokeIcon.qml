import QtQuick
import QtQuick.Controls
import Ostrel.App

// A small line icon drawn on a 24-unit grid: the app ships no icon font, so the few it needs are
// drawn here. "battery0" to "battery6" fill that many of six bars. Unknown names draw nothing.
Canvas {
    id: icon

    property string name
    property color color: OstrelThemeColors.textSecondary
    property real size: 24
    // The stroke on the 24-unit grid.
    property real stroke: 2

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onSizeChanged: requestPaint()

    onPaint: {
        const c = getContext("2d");
        c.reset();
        c.scale(width / 24, height / 24);
        c.strokeStyle = icon.color;
        c.fillStyle = icon.color;
        c.lineWidth = icon.stroke;
        c.lineCap = "round";
        c.lineJoin = "round";
        const rr = (x, y, w, h, r) => {
            c.beginPath();
            c.roundedRect(x, y, w, h, r, r);
        };
        const line = (points) => {
            c.beginPath();
            c.moveTo(points[0], points[1]);
            for (let i = 2; i < points.length; i += 2)
                c.lineTo(points[i], points[i + 1]);
            c.stroke();
        };
        const circle = (x, y, r) => {
            c.beginPath();
            c.arc(x, y, r, 0, Math.PI * 2);
        };
        switch (name) {
        case "person":
            circle(12, 8, 4);
            c.stroke();
            c.beginPath();
            c.moveTo(4, 21);
            c.bezierCurveTo(4, 15, 20, 15, 20, 21);
            c.stroke();
            break;
        case "clipboard":
            rr(5, 4, 14, 17, 2);
            c.stroke();
            rr(9, 2, 6, 4, 1);
            c.fill();
            line([8.5, 11, 15.5, 11]);
            line([8.5, 15, 13.5, 15]);
            break;
        case "robot":
            rr(4, 8, 16, 12, 3);
            c.stroke();
            line([12, 8, 12, 4]);
            circle(12, 3.5, 1.5);
            c.fill();
            circle(9, 13, 1.6);
            c.fill();
            circle(15, 13, 1.6);
            c.fill();
            line([9.5, 17, 14.5, 17]);
            line([2, 12, 2, 16]);
            line([22, 12, 22, 16]);
            break;
        case "check":
            line([5, 12.5, 10, 17.5, 19, 7]);
            break;
        case "checkCircle":
            circle(12, 12, 10);
            c.fill();
            c.strokeStyle = OstrelThemeColors.theme.card;
            line([7.5, 12.5, 10.5, 15.5, 16.5, 9]);
            break;
        case "laptop":
            rr(4, 5, 16, 11, 1.5);
            c.stroke();
            line([2, 19, 22, 19]);
            break;
        case "phone":
            rr(7, 2.5, 10, 19, 2);
            c.stroke();
            line([11, 18.5, 13, 18.5]);
            break;
        case "globe":
            circle(12, 12, 9.5);
            c.stroke();
            c.beginPath();
            c.ellipse(8, 2.5, 8, 19);
            c.stroke();
            line([2.5, 12, 21.5, 12]);
            break;
        case "sync":
            c.beginPath();
            c.arc(12, 12, 7.5, Math.PI * 1.1, Math.PI * 1.9);
            c.stroke();
            line([16.5, 3.5, 18.5, 6.3, 15.3, 7.5]);
            c.beginPath();
            c.arc(12, 12, 7.5, Math.PI * 0.1, Math.PI * 0.9);
            c.stroke();
            line([7.5, 20.5, 5.5, 17.7, 8.7, 16.5]);
            break;
        case "copy":
            rr(8, 8, 12, 13, 2);
            c.stroke();
            line([5, 16, 4, 16, 4, 4, 15, 4, 15, 5]);
            break;
        case "save":
            line([12, 3, 12, 15]);
            line([7, 10, 12, 15, 17, 10]);
            line([4, 17, 4, 20, 20, 20, 20, 17]);
            break;
        case "share":
            circle(18, 5, 2.5);
            c.stroke();
            circle(6, 12, 2.5);
            c.stroke();
            circle(18, 19, 2.5);
            c.stroke();
            line([8.2, 10.8, 15.8, 6.2]);
            line([8.2, 13.2, 15.8, 17.8]);
            break;
        case "back":
            line([20, 12, 4, 12]);
            line([10, 6, 4, 12, 10, 18]);
            break;
        case "edit":
            line([4, 20, 4.8, 16, 15.5, 5.3, 18.7, 8.5, 8, 19.2, 4, 20]);
            line([13.5, 7.3, 16.7, 10.5]);
            break;
        case "refresh":
            c.beginPath();
            c.arc(12, 12, 7.5, Math.PI * 1.75, Math.PI * 1.45);
            c.stroke();
            line([15, 3.8, 19.3, 6.7, 16.7, 10.2]);
            break;
        case "update":
            circle(12, 12, 8.5);
            c.stroke();
            line([12, 7.5, 12, 15.5]);
            line([8.5, 12.5, 12, 16, 15.5, 12.5]);
            break;
        case "play":
            circle(12, 12, 9);
            c.stroke();
            line([10, 8.5, 15.5, 12, 10, 15.5, 10, 8.5]);
            break;
        case "receipt":
            line([5, 3, 5, 21, 7.3, 19.5, 9.7, 21, 12, 19.5, 14.3, 21, 16.7, 19.5, 19, 21, 19, 3,
                  16.7, 4.5, 14.3, 3, 12, 4.5, 9.7, 3, 7.3, 4.5, 5, 3]);
            line([8.5, 9, 15.5, 9]);
            line([8.5, 13, 15.5, 13]);
            break;
        case "lock":
            rr(5, 10.5, 14, 10, 2);
            c.stroke();
            c.beginPath();
            c.moveTo(8, 10.5);
            c.lineTo(8, 7.5);
            c.arc(12, 7.5, 4, Math.PI, 0);
            c.lineTo(16, 10.5);
            c.stroke();
            break;
        case "openInNew":
            line([19, 13, 19, 19, 5, 19, 5, 5, 11, 5]);
            line([14, 4, 20, 4, 20, 10]);
            line([20, 4, 11.5, 12.5]);
            break;
        case "mail":
            rr(3, 5.5, 18, 13, 2);
            c.stroke();
            line([3.8, 7, 12, 13, 20.2, 7]);
            break;
        case "logout":
            line([10, 4, 5, 4, 5, 20, 10, 20]);
            line([10, 12, 20, 12]);
            line([16, 8, 20, 12, 16, 16]);
            break;
        case "delete":
            line([4, 6.5, 20, 6.5]);
            line([9.5, 6.5, 9.5, 4, 14.5, 4, 14.5, 6.5]);
            line([6.5, 6.5, 7.5, 20, 16.5, 20, 17.5, 6.5]);
            line([10.5, 10.5, 10.5, 16]);
            line([13.5, 10.5, 13.5, 16]);
            break;
        case "search":
            circle(10.5, 10.5, 6.5);
            c.stroke();
            line([15.5, 15.5, 20.5, 20.5]);
            break;
        case "add":
            line([12, 5, 12, 19]);
            line([5, 12, 19, 12]);
            break;
        case "archive":
        case "unarchive":
            rr(3, 4, 18, 4, 1);
            c.stroke();
            line([5, 8, 5, 19, 19, 19, 19, 8]);
            if (name === "archive") {
                line([12, 10.5, 12, 16]);
                line([9.5, 13.5, 12, 16, 14.5, 13.5]);
            } else {
                line([12, 16, 12, 10.5]);
                line([9.5, 13, 12, 10.5, 14.5, 13]);
            }
            break;
        case "link":
            c.beginPath();
            c.moveTo(10, 14);
            c.lineTo(14, 10);
            c.stroke();
            c.beginPath();
            c.moveTo(11, 7.5);
            c.lineTo(13, 5.5);
            c.arc(15.75, 8.25, 3.9, Math.PI * 1.25, Math.PI * 0.25);
            c.lineTo(16.5, 13);
            c.stroke();
            c.beginPath();
            c.moveTo(13, 16.5);
            c.lineTo(11, 18.5);
            c.arc(8.25, 15.75, 3.9, Math.PI * 0.25, Math.PI * 1.25);
            c.lineTo(7.5, 11);
            c.stroke();
            break;
        case "noEntry":
            circle(12, 12, 9);
            c.stroke();
            line([8, 12, 16, 12]);
            break;
        case "heart":
        case "heartOutline":
            c.beginPath();
            c.moveTo(12, 20);
            c.bezierCurveTo(4, 14.5, 2.5, 11, 3.5, 8);
            c.bezierCurveTo(4.8, 4.3, 10, 3.8, 12, 7.5);
            c.bezierCurveTo(14, 3.8, 19.2, 4.3, 20.5, 8);
            c.bezierCurveTo(21.5, 11, 20, 14.5, 12, 20);
            c.closePath();
            if (name === "heart")
                c.fill();
            else
                c.stroke();
            break;
        case "comment":
            c.beginPath();
            c.moveTo(7, 17);
            c.lineTo(6, 21);
            c.lineTo(11, 17.5);
            c.stroke();
            c.beginPath();
            c.ellipse(3, 4, 18, 13.5);
            c.stroke();
            break;
        case "more":
            circle(5.5, 12, 1.7);
            c.fill();
            circle(12, 12, 1.7);
            c.fill();
            circle(18.5, 12, 1.7);
            c.fill();
            break;
        case "attach":
            c.beginPath();
            c.moveTo(16.5, 7);
            c.lineTo(16.5, 16);
            c.arc(12, 16, 4.5, 0, Math.PI);
            c.lineTo(7.5, 6);
            c.arc(10.5, 6, 3, Math.PI, 0);
            c.lineTo(13.5, 15.5);
            c.arc(12, 15.5, 1.5, 0, Math.PI);
            c.lineTo(10.5, 7);
            c.stroke();
            break;
        case "send":
            line([3.5, 4, 21, 12, 3.5, 20, 6.5, 12, 3.5, 4]);
            line([6.5, 12, 12, 12]);
            break;
        case "chevronRight":
            line([9, 5.5, 15.5, 12, 9, 18.5]);
            break;
        case "expand":
            line([5.5, 9, 12, 15.5, 18.5, 9]);
            break;
        case "collapse":
            line([5.5, 15, 12, 8.5, 18.5, 15]);
            break;
        case "openInFull":
            line([14, 4, 20, 4, 20, 10]);
            line([20, 4, 13.5, 10.5]);
            line([10, 20, 4, 20, 4, 14]);
            line([4, 20, 10.5, 13.5]);
            break;
        case "closeFullscreen":
            line([13.5, 4.5, 13.5, 10.5, 19.5, 10.5]);
            line([13.5, 10.5, 20, 4]);
            line([10.5, 19.5, 10.5, 13.5, 4.5, 13.5]);
            line([10.5, 13.5, 4, 20]);
            break;
        case "folder":
            line([3, 18.5, 3, 5.5, 9, 5.5, 11, 8, 21, 8, 21, 18.5, 3, 18.5]);
            break;
        case "hub":
            circle(12, 12, 2.8);
            c.stroke();
            circle(12, 3.8, 1.8);
            c.stroke();
            circle(4.5, 17.5, 1.8);
            c.stroke();
            circle(19.5, 17.5, 1.8);
            c.stroke();
            line([12, 5.6, 12, 9.2]);
            line([6.1, 16.5, 9.6, 13.5]);
            line([17.9, 16.5, 14.4, 13.5]);
            break;
        case "server":
            rr(4, 3.5, 16, 7, 1.5);
            c.stroke();
            rr(4, 13.5, 16, 7, 1.5);
            c.stroke();
            circle(8, 7, 1.1);
            c.fill();
            circle(8, 17, 1.1);
            c.fill();
            line([12, 7, 16, 7]);
            line([12, 17, 16, 17]);
            break;
        case "eye":
        case "eyeOff":
            c.beginPath();
            c.moveTo(2.5, 12);
            c.bezierCurveTo(6, 5, 18, 5, 21.5, 12);
            c.bezierCurveTo(18, 19, 6, 19, 2.5, 12);
            c.stroke();
            circle(12, 12, 3);
            c.stroke();
            if (name === "eyeOff")
                line([4, 4, 20, 20]);
            break;
        case "networkCheck":
            c.beginPath();
            c.arc(12, 19, 13, Math.PI * 1.27, Math.PI * 1.73);
            c.stroke();
            c.beginPath();
            c.arc(12, 19, 8.5, Math.PI * 1.3, Math.PI * 1.7);
            c.stroke();
            circle(12, 17.5, 1.6);
            c.fill();
            line([14.5, 17, 16.5, 19.5, 21, 13.5]);
            break;
        case "book":
            line([12, 6.5, 12, 20]);
            line([12, 6.5, 9.5, 5, 3, 5, 3, 18.5, 9.5, 18.5, 12, 20, 14.5, 18.5, 21, 18.5, 21, 5,
                  14.5, 5, 12, 6.5]);
            break;
        case "restart":
            c.beginPath();
            c.arc(12, 13, 7.5, Math.PI * 1.2, Math.PI * 0.95);
            c.stroke();
            line([4.5, 4, 5.9, 8.6, 10.5, 7.4]);
            break;
        default:
            if (name.startsWith("battery")) {
                const bars = Math.max(0, Math.min(6, parseInt(name.substring(7)) || 0));
                rr(7, 4, 10, 18, 1.5);
                c.stroke();
                rr(10, 2, 4, 2, 0.5);
                c.fill();
                for (let i = 0; i < bars; ++i)
                    c.fillRect(9, 19 - i * 2.3 - 1.8, 6, 1.8);
            }
            break;
        }
    }
}
