import QtQuick
import QtQuick.Controls
import Ostrel.App

// The window of the app and of every view test. The controls' palette follows
// the app's theme here: the application palette does not reach Basic controls.
ApplicationWindow {
    id: window

    color: OstrelThemeColors.theme.pageBackground
    palette.window: OstrelThemeColors.theme.pageBackground
    palette.windowText: OstrelThemeColors.textStrong
    palette.base: OstrelThemeColors.theme.surface
    palette.alternateBase: OstrelThemeColors.inputPlaque
    palette.text: OstrelThemeColors.textStrong
    palette.placeholderText: OstrelThemeColors.textFaint
    palette.button: OstrelThemeColors.theme.raisedButtonBackground
    palette.buttonText: OstrelThemeColors.theme.raisedButtonForeground
    palette.brightText: OstrelThemeColors.theme.fabForeground
    palette.highlight: OstrelThemeColors.accent
    // The Basic controls draw a highlighted row as a light tint of the highlight: its text is
    // the strong text colour, not white.
    palette.highlightedText: OstrelThemeColors.textStrong
    palette.link: OstrelThemeColors.accent
    palette.light: OstrelThemeColors.theme.surface
    palette.midlight: OstrelThemeColors.theme.highlight
    palette.mid: OstrelThemeColors.textTertiary
    palette.dark: OstrelThemeColors.textSecondary
    palette.shadow: OstrelThemeColors.panelShadow
    palette.toolTipBase: OstrelThemeColors.theme.dialogBackground
    palette.toolTipText: OstrelThemeColors.textStrong
    palette.disabled.text: OstrelThemeColors.textDisabled
    palette.disabled.windowText: OstrelThemeColors.textDisabled
    palette.disabled.buttonText: OstrelThemeColors.textDisabled
}
