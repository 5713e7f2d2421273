import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task editor in the app's dialog frame: the form (EditTaskWidget over the board's form
// holder) and Save. Once changed, Escape and a press outside ask the board, which asks the user.
OstrelAlertDialog {
    id: dialog

    property QtObject holder
    property NewTaskHolder form
    property Item openerPage
    property bool editing: false
    // The task as the board opened the editor with it; the form holds what is typed since.
    property var participants: []
    property string taskTitle
    property string description
    property string performerId
    property var deadline
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    objectName: "taskEditorDialog"
    fixedWidth: true
    titleText: editing ? (ru ? "Изменить задачу" : "Edit task") : (ru ? "Новая задача" : "New task")
    closePolicy: holder && holder.editorDirty ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // The overlay takes a press on the dimming for the dialog's close policy before any
    // handler there sees it. A press on the dialog's own item reaches it: this area spans the
    // window behind the form and, on a press beside the dialog, asks the board as Escape does.
    // A picker of the form's lies over it and closes alone.
    MouseArea {
        objectName: "taskEditorOutside"
        parent: dialog.background
        x: -dialog.x
        y: -dialog.y
        width: dialog.parent ? dialog.parent.width : 0
        height: dialog.parent ? dialog.parent.height : 0
        onPressed: (mouse) => {
            const inside = mouse.x >= dialog.x && mouse.x < dialog.x + dialog.width
                        && mouse.y >= dialog.y && mouse.y < dialog.y + dialog.height;
            if (inside || editor.pickerOpen || !dialog.holder)
                mouse.accepted = false;
            else
                dialog.holder.editorCloseRequested();
        }
    }

    contentItem: EditTaskWidget {
        id: editor
        form: dialog.form
        // The rows take what the window leaves beside the rest of the form.
        attachmentsRoom: dialog.parent ? Math.max(56, dialog.parent.height - 560) : 140
        Keys.onEscapePressed: dialog.holder.editorCloseRequested()
    }

    actions: [
        LoadingButton {
            objectName: "editorSave"
            enabled: dialog.form.input.canSave
            onRun: (button) => dialog.form.save(button)
        }
    ]
}
