import QtQuick
import QtQuick.Controls
import Ostrel.App

// The project form inside its dialog: name, key with its live error, the participants with
// their roles, the add-member field with its tile, and Save. It reports to the dialog through
// three signals: any change, a save, leaving the project (never, from here).
Item {
    id: form

    property string projectId: ""
    property EditProjectHolder holder: EditProjectHolder {}

    signal anyChange()
    signal saveReported()
    signal leftProject()

    implicitWidth: 400
    implicitHeight: 500

    Component.onCompleted: {
        holder.projectId = projectId;
        holder.startEditor();
    }
    Component.onDestruction: holder.close()

    Connections {
        target: form.holder
        function onSomeEdit() { form.anyChange(); }
        function onSaved() { form.saveReported(); }
    }

    OstrelProgress {
        objectName: "projectFormLoading"
        anchors.centerIn: parent
        visible: !form.holder.loaded
    }

    Item {
        id: content
        anchors.fill: parent
        visible: form.holder.loaded
        // The first field takes the keys as soon as the form shows.
        onVisibleChanged: if (visible) nameField.forceInputFocus()

        Column {
            id: fields
            width: parent.width
            spacing: 6

            MainColorField {
                id: nameField
                objectName: "projectNameField"
                width: parent.width
                label: AppLocalizations.ru ? "Название" : "Project name"
                text: form.holder.name
                inputMethodHints: Qt.ImhNoPredictiveText
                onTextEdited: form.holder.updateName(text)
            }
            MainColorField {
                id: keyField
                objectName: "projectKeyField"
                width: parent.width
                label: AppLocalizations.ru ? "Ключ" : "Project key"
                text: form.holder.key
                inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                onTextEdited: form.holder.updateKey(text)
                errorText: form.holder.keyError
                helperMaxLines: 2
                helperText: form.holder.isNew
                            ? (AppLocalizations.ru ? "Нужен для красивых ссылок на задачи:"
                                                   : "Needed for pretty task links:") + "\n" + form.holder.exampleLink
                            : (AppLocalizations.ru ? "Смена ключа ломает старые ссылки на задачи, номера сохраняются"
                                                   : "Changing the key breaks old task links; task numbers stay")
            }
            Item { width: 1; height: 6 }
            ParticipantsHeading {}
        }

        ListView {
            id: participants
            objectName: "participantCards"
            anchors.top: fields.bottom
            anchors.topMargin: 8
            anchors.bottom: addRow.top
            anchors.bottomMargin: 10
            width: parent.width
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: form.holder.participants
            ScrollBar.vertical: ScrollBar {}

            delegate: ParticipantCard {
                required property var modelData

                width: ListView.view.width
                participant: modelData
                editable: true
                // Creating, the viewer stays in the project.
                removable: !(form.holder.isNew && modelData.memberId === form.holder.selfId)
                onRoleChosen: (index, role) => form.holder.changeParticipantRole(index, role)
                onRemoveClicked: (index) => form.holder.removeParticipant(index)
            }
        }

        Row {
            id: addRow
            anchors.bottom: save.top
            anchors.bottomMargin: 14
            width: parent.width
            spacing: 8

            UserSelectionWidget {
                id: addMember
                objectName: "addMemberField"
                width: parent.width - tile.width - parent.spacing
                selection: form.holder.memberSelection
                label: AppLocalizations.ru ? "Добавить участника" : "Add project member"
                helperText: AppLocalizations.ru ? "Свой бот из списка или email человека"
                                                : "Your bot from the list, or a person’s email"
                resetKey: form.holder.fieldKey
            }
            AddParticipantButton {
                id: tile
                y: 12
                enabled: form.holder.canAddParticipant
                onClicked: form.holder.addMember()
            }
        }

        LoadingButton {
            id: save
            objectName: "saveProject"
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            enabled: form.holder.canSave
            onRun: (button) => form.holder.submit(button)
        }
    }
}
