import QtQuick
import QtQuick.Controls
import Ostrel.App

// A new project (no id) or an edited one. Once the form reports a change, a tap outside or
// Escape no longer closes it: it asks whether to drop the changes first.
OstrelAlertDialog {
    id: dialog

    property string projectId: ""
    property var afterSave: null
    property EditProjectHolder holder: EditProjectHolder {}
    // Lives and dies with this dialog.
    property bool dirty: false
    // A save or "Да" lets it close with its changes unsaved.
    property bool closing: false
    property bool refused: false

    // Escape while changed: asks instead of closing.
    function dismiss() {
        if (!question.opened)
            question.open();
    }
    function closeForGood() {
        closing = true;
        close();
    }

    objectName: "editProjectDialog"
    titleText: projectId === "" ? (AppLocalizations.ru ? "Новый проект" : "New project")
                                : (AppLocalizations.ru ? "Редактирование проекта" : "Edit project")
    fixedWidth: true
    // Escape reaches the form while changed; a tap outside still closes the popup, which then
    // opens again at once (Qt Quick's popups cannot refuse it) and asks.
    closePolicy: dirty ? Popup.CloseOnPressOutside : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enter: Transition {
        enabled: !dialog.refused
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
    }

    contentItem: EditProjectWidget {
        objectName: "editProjectForm"
        projectId: dialog.projectId
        holder: dialog.holder
        focus: true
        // Unchanged, Escape goes on to the dialog, which closes.
        Keys.enabled: dialog.dirty
        Keys.onEscapePressed: dialog.dismiss()
        onAnyChange: dialog.dirty = true
        onSaveReported: {
            const after = dialog.afterSave;
            dialog.closeForGood();
            if (after)
                after();
        }
    }

    onClosed: {
        if (dirty && !closing && !closingAll) {
            refused = true;
            open();
            question.open();
            return;
        }
        destroy();
    }

    OstrelAlertDialog {
        id: question

        objectName: "unsavedChangesQuestion"
        parent: dialog.parent
        titleText: AppLocalizations.ru ? "Есть несохраненные изменения" : "There are unsaved changes"
        text: AppLocalizations.ru ? "Вы уверены?" : "Are you sure?"
        defaultButton: unsavedYes
        // The flow runs right to left: "Да" stands left of "Нет".
        actions: [
            AccentTextButton {
                objectName: "unsavedNo"
                text: AppLocalizations.ru ? "Нет" : "No"
                onClicked: question.close()
            },
            AccentTextButton {
                id: unsavedYes
                objectName: "unsavedYes"
                text: AppLocalizations.ru ? "Да" : "Yes"
                onClicked: {
                    question.close();
                    dialog.closeForGood();
                }
            }
        ]
    }
}
