import QtQuick
import QtQuick.Controls
import Ostrel.App

// A small line icon drawn on a 24-unit grid: the app ships no icon font, so the few it needs are
// drawn (by StrokeIconPainter, in the frame that first shows the icon). "battery0" to "battery6"
// fill that many of six bars. Unknown names draw nothing.
StrokeIconPainter {
    property real size: 24

    color: OstrelThemeColors.textSecondary
    innerColor: OstrelThemeColors.theme.card
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
}
