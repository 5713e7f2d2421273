import QtQuick
import QtQuick.Controls
import Ostrel.App

// The app's few line icons, drawn in one colour: "copy", "close", "check", "tasks", "bots",
// "settings", "back". `filled` draws the solid form (the current tab's), whose holes are cut
// out, so that whatever lies behind shows through them in every theme.
Canvas {
    id: icon

    property string name
    property color color: OstrelThemeColors.textStrong
    property bool filled: false
    property real size: 22

    implicitWidth: size
    implicitHeight: size
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onFilledChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // What is drawn between the two calls erases instead of painting.
    function beginHoles(ctx) {
        ctx.save();
        ctx.globalCompositeOperation = "destination-out";
        ctx.strokeStyle = "black";
        ctx.fillStyle = "black";
    }
    function endHoles(ctx) {
        ctx.restore();
    }

    function roundRect(ctx, x, y, w, h, r) {
        ctx.beginPath();
        ctx.moveTo(x + r, y);
        ctx.arcTo(x + w, y, x + w, y + h, r);
        ctx.arcTo(x + w, y + h, x, y + h, r);
        ctx.arcTo(x, y + h, x, y, r);
        ctx.arcTo(x, y, x + w, y, r);
        ctx.closePath();
    }

    function paintCopy(ctx) {
        roundRect(ctx, 8, 8, 13, 13, 2);
        ctx.stroke();
        ctx.beginPath();
        ctx.moveTo(5, 16);
        ctx.lineTo(4, 16);
        ctx.arcTo(3, 16, 3, 15, 1);
        ctx.lineTo(3, 5);
        ctx.arcTo(3, 3, 5, 3, 2);
        ctx.lineTo(15, 3);
        ctx.arcTo(16, 3, 16, 4, 1);
        ctx.lineTo(16, 5);
        ctx.stroke();
    }

    function paintClose(ctx) {
        ctx.beginPath();
        ctx.moveTo(6, 6);
        ctx.lineTo(18, 18);
        ctx.moveTo(18, 6);
        ctx.lineTo(6, 18);
        ctx.stroke();
    }

    function paintCheck(ctx) {
        ctx.lineWidth = 2.6;
        ctx.beginPath();
        ctx.moveTo(5, 12.5);
        ctx.lineTo(10, 17.5);
        ctx.lineTo(19, 7);
        ctx.stroke();
    }

    function paintBack(ctx) {
        ctx.beginPath();
        ctx.moveTo(15, 5);
        ctx.lineTo(8, 12);
        ctx.lineTo(15, 19);
        ctx.stroke();
    }

    function paintTasks(ctx) {
        roundRect(ctx, 5, 4, 14, 17, 2);
        if (filled) {
            ctx.fill();
            beginHoles(ctx);
        } else {
            ctx.stroke();
        }
        ctx.beginPath();
        ctx.moveTo(8.5, 10);
        ctx.lineTo(15.5, 10);
        ctx.moveTo(8.5, 13.5);
        ctx.lineTo(15.5, 13.5);
        ctx.moveTo(8.5, 17);
        ctx.lineTo(13, 17);
        ctx.stroke();
        if (filled) {
            endHoles(ctx);
        } else {
            // The clip's hole: the board's line under it does not show.
            beginHoles(ctx);
            roundRect(ctx, 9, 2.5, 6, 3.5, 1);
            ctx.fill();
            endHoles(ctx);
        }
        roundRect(ctx, 9, 2.5, 6, 3.5, 1);
        if (filled)
            ctx.fill();
        ctx.stroke();
    }

    function paintBots(ctx) {
        roundRect(ctx, 4, 8, 16, 12, 3);
        if (filled)
            ctx.fill();
        else
            ctx.stroke();
        ctx.beginPath();
        ctx.moveTo(12, 8);
        ctx.lineTo(12, 4.5);
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(12, 3.8, 1.4, 0, Math.PI * 2);
        ctx.fill();
        ctx.beginPath();
        ctx.moveTo(2, 12);
        ctx.lineTo(2, 16);
        ctx.moveTo(22, 12);
        ctx.lineTo(22, 16);
        ctx.stroke();
        if (filled)
            beginHoles(ctx);
        ctx.beginPath();
        ctx.arc(9, 13, 1.6, 0, Math.PI * 2);
        ctx.arc(15, 13, 1.6, 0, Math.PI * 2);
        ctx.fill();
        if (filled)
            endHoles(ctx);
    }

    function paintSettings(ctx) {
        const teeth = 8;
        ctx.beginPath();
        for (let i = 0; i < teeth * 2; ++i) {
            const outer = i % 2 === 0;
            const a0 = (i - 0.5) * Math.PI / teeth;
            const a1 = (i + 0.5) * Math.PI / teeth;
            const r = outer ? 10 : 7.6;
            ctx.arc(12, 12, r, a0, a1);
        }
        ctx.closePath();
        if (filled) {
            ctx.fill();
            beginHoles(ctx);
            ctx.beginPath();
            ctx.arc(12, 12, 3, 0, Math.PI * 2);
            ctx.fill();
            endHoles(ctx);
        } else {
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 12, 3, 0, Math.PI * 2);
            ctx.stroke();
        }
    }

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        // Every icon is drawn on a 24 × 24 grid.
        ctx.scale(width / 24, height / 24);
        ctx.strokeStyle = icon.color;
        ctx.fillStyle = icon.color;
        ctx.lineWidth = 1.8;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        switch (name) {
        case "copy": paintCopy(ctx); break;
        case "close": paintClose(ctx); break;
        case "check": paintCheck(ctx); break;
        case "back": paintBack(ctx); break;
        case "tasks": paintTasks(ctx); break;
        case "bots": paintBots(ctx); break;
        case "settings": paintSettings(ctx); break;
        }
    }
}
