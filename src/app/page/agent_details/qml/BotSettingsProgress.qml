import QtQuick
import QtQuick.Controls
import Ostrel.App

// The runners and providers are being looked up for the settings dialog.
OstrelAlertDialog {
    id: dialog

    property Item openerPage

    signal answered(var value)

    objectName: "botSettingsProgress"
    titleText: AppLocalizations.ru ? "Раннер и модель" : "Runner and model"
    closePolicy: Popup.NoAutoClose

    contentItem: Item {
        implicitHeight: 48
        OstrelProgress {
            anchors.centerIn: parent
            size: 32
            strokeWidth: 3
        }
    }
}
