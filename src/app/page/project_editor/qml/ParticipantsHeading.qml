import QtQuick
import QtQuick.Controls
import Ostrel.App

// "Участники" over the participant cards of the project form and the project info.
Label {
    text: AppLocalizations.ru ? "Участники" : "Participants"
    color: OstrelThemeColors.textSecondary
    font.pixelSize: 12
    font.weight: Font.DemiBold
    font.letterSpacing: 0.3
}
