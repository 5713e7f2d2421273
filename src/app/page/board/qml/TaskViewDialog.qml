import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task view as the board opens it: the task's key, title, performer and description, and
// the board's callbacks (edit, archive, bring back, decline). A fuller view takes its place
// with the task dialogs.
OstrelAlertDialog {
    id: dialog

    property QtObject holder
    property Item openerPage
    property string projectKey
    property string taskKey
    property string taskTitle
    property string description
    property string status
    property string performerName
    property string commentId
    readonly property bool ru: AppLocalizations.ru
    readonly property bool archived: status === "closed" || status === "declined"

    signal answered(var value)

    objectName: "taskViewDialog"
    fixedWidth: true
    titleText: (taskKey !== "" ? taskKey + ": " : "") + taskTitle
    text: (performerName !== "" ? performerName + "\n" : "") + description

    actions: [
        AccentTextButton {
            objectName: "taskViewEdit"
            text: dialog.ru ? "Изменить" : "Edit"
            onClicked: dialog.holder.taskViewEdit({})
        },
        AccentTextButton {
            objectName: "taskViewArchive"
            visible: !dialog.archived
            text: dialog.ru ? "В архив" : "Archive"
            onClicked: dialog.holder.taskViewArchive()
        },
        AccentTextButton {
            objectName: "taskViewBringBack"
            visible: dialog.archived
            text: dialog.ru ? "Вернуть на доску" : "Bring back"
            onClicked: dialog.holder.taskViewBringBack()
        },
        AccentTextButton {
            objectName: "taskViewDecline"
            visible: dialog.status !== "declined"
            text: dialog.ru ? "Отклонить" : "Decline"
            onClicked: dialog.holder.taskViewDecline()
        }
    ]
}
