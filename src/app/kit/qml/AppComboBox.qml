import QtQuick
import QtQuick.Controls
import Ostrel.App

// A drop-down in the app's theme. Its colours are its own: a dialog made over the window's
// overlay does not inherit the window's palette, so a plain ComboBox there stays light in the
// dark theme.
ComboBox {
    palette.button: OstrelThemeColors.theme.raisedButtonBackground
    palette.buttonText: OstrelThemeColors.theme.raisedButtonForeground
    palette.window: OstrelThemeColors.theme.dialogBackground
    palette.windowText: OstrelThemeColors.textStrong
    palette.base: OstrelThemeColors.theme.surface
    palette.text: OstrelThemeColors.textStrong
    palette.highlight: OstrelThemeColors.accent
    palette.highlightedText: OstrelThemeColors.textStrong
    palette.light: OstrelThemeColors.theme.surface
    palette.midlight: OstrelThemeColors.theme.highlight
    palette.mid: OstrelThemeColors.textTertiary
    palette.dark: OstrelThemeColors.textSecondary
    palette.shadow: OstrelThemeColors.panelShadow
    palette.disabled.buttonText: OstrelThemeColors.textDisabled
    palette.disabled.text: OstrelThemeColors.textDisabled
}
