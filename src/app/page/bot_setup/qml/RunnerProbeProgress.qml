import QtQuick
import QtQuick.Controls
import Ostrel.App

// The runners of this machine and the providers are being looked up, which takes seconds.
OstrelAlertDialog {
    id: dialog

    property Item openerPage

    signal answered(var value)

    objectName: "runnerProbeProgress"
    titleText: AppLocalizations.ru ? "Раннер и модель" : "Runner and model"
    closePolicy: Popup.NoAutoClose

    contentItem: Item {
        implicitHeight: 48
        OstrelProgress {
            objectName: "runnerProbeSpinner"
            anchors.centerIn: parent
            size: 32
            strokeWidth: 3
        }
    }
}
