import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task editor as the board opens it: title, description and performer. Its changes mark
// the holder's dirty flag, after which a close asks first. A fuller editor takes its place
// with the task dialogs.
OstrelAlertDialog {
    id: dialog

    property QtObject holder
    property Item openerPage
    property bool editing: false
    property var participants: []
    property string taskTitle
    property string description
    property string performerId
    property var deadline
    readonly property bool ru: AppLocalizations.ru

    signal answered(var value)

    function save() {
        dialog.holder.editorSave({ title: titleField.text, description: descriptionField.text,
                                   performerId: dialog.performerId, deadline: dialog.deadline });
    }

    objectName: "taskEditorDialog"
    fixedWidth: true
    titleText: editing ? (ru ? "Изменить задачу" : "Edit task") : (ru ? "Новая задача" : "New task")
    // Once changed, Escape and a press outside ask the holder, which asks the user.
    closePolicy: holder && holder.editorDirty ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: OstrelThemeColors.dark ? "#99000000" : "#66000000"
        TapHandler {
            enabled: dialog.holder && dialog.holder.editorDirty
            onTapped: dialog.holder.editorCloseRequested()
        }
    }

    contentItem: Column {
        spacing: 12
        Keys.onEscapePressed: dialog.holder.editorCloseRequested()

        MainColorField {
            id: titleField
            objectName: "editorTitle"
            width: parent.width
            label: dialog.ru ? "Название" : "Title"
            text: dialog.taskTitle
            focus: true
            onTextEdited: dialog.holder.markEditorDirty()
        }
        MainColorField {
            id: descriptionField
            objectName: "editorDescription"
            width: parent.width
            label: dialog.ru ? "Описание" : "Description"
            outlined: true
            multiline: true
            minimumLines: 5
            maximumLines: 5
            text: dialog.description
            onTextEdited: dialog.holder.markEditorDirty()
        }
        ComboBox {
            id: performer
            objectName: "editorPerformer"
            width: parent.width
            model: [{ id: "", name: dialog.ru ? "Без исполнителя" : "No executor" }].concat(dialog.participants)
            textRole: "name"
            valueRole: "id"
            Component.onCompleted: currentIndex = Math.max(0, indexOfValue(dialog.performerId))
            onActivated: {
                dialog.performerId = currentValue;
                dialog.holder.markEditorDirty();
            }
        }
    }

    actions: [
        LoadingButton {
            objectName: "editorSave"
            enabled: titleField.text.trim() !== ""
            onRun: dialog.save()
        }
    ]
}
