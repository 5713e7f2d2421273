import QtQuick
import QtQuick.Controls
import Ostrel.App

// Stands in for the project editor and the project info inside their dialogs until those forms
// exist; it reports as they will: any change, a save, leaving the project.
Item {
    id: form

    property string projectId: ""

    signal anyChange()
    signal saveReported()
    signal leftProject()

    implicitWidth: 400
    implicitHeight: 500

    Label {
        anchors.centerIn: parent
        width: parent.width - 40
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: AppLocalizations.ru ? "Форма проекта появится в следующей версии"
                                  : "The project form comes in a later version"
        color: OstrelThemeColors.textFaint
        font.pixelSize: 13
    }
}
