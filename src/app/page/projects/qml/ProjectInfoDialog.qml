import QtQuick
import QtQuick.Controls
import Ostrel.App

// "About project": the project's info; leaving the project there closes the dialog first, then
// runs `afterLeft`.
OstrelAlertDialog {
    id: dialog

    property string projectId: ""
    property var afterLeft: null
    property EditProjectHolder holder: EditProjectHolder {}

    objectName: "projectInfoDialog"
    titleText: AppLocalizations.ru ? "О проекте" : "About project"
    fixedWidth: true

    contentItem: ProjectInfoWidget {
        objectName: "projectInfoForm"
        projectId: dialog.projectId
        holder: dialog.holder
        onLeftProject: {
            const after = dialog.afterLeft;
            dialog.close();
            if (after)
                after();
        }
    }

    onClosed: destroy()
}
