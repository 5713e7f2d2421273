import QtQuick
import QtQuick.Controls
import Ostrel.App

// The task form: growing title, five-line description with the paperclip, the attachment rows,
// the performer field and the deadline row. What is typed goes to the form holder at once.
AttachmentDropZone {
    id: root

    required property NewTaskHolder form
    readonly property bool ru: AppLocalizations.ru
    // The height the attachment rows may take.
    property real attachmentsRoom: 140
    // A picker of the form's is shown over the dialog: a press beside it is the picker's.
    readonly property bool pickerOpen: pickSheet.visible || datePicker.visible || timePicker.visible

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    Keys.onPressed: (event) => root.maybePasteFiles(event)

    Column {
        id: column
        width: root.width
        spacing: 12

        MainColorField {
            id: titleField
            objectName: "editorTitle"
            width: parent.width
            label: root.ru ? "Название" : "Task title"
            multiline: true
            minimumLines: 1
            maximumLines: 6
            inputMethodHints: Qt.ImhNoPredictiveText
            focus: true
            Component.onCompleted: text = root.form.input.title
            onTextEdited: root.form.updateTitle(text)
        }

        Item {
            width: parent.width
            height: descriptionField.height

            MainColorField {
                id: descriptionField
                objectName: "editorDescription"
                width: parent.width
                label: root.ru ? "Описание" : "Description"
                outlined: true
                backdrop: OstrelThemeColors.theme.dialogBackground
                multiline: true
                minimumLines: 5
                maximumLines: 5
                inputMethodHints: Qt.ImhNoPredictiveText
                Component.onCompleted: text = root.form.input.description
                onTextEdited: root.form.updateDescription(text)
            }

            AbstractButton {
                id: paperclip
                objectName: "editorAttach"
                anchors.right: parent.right
                anchors.rightMargin: 4
                y: -4
                width: 28
                height: 28
                background: Rectangle {
                    radius: 14
                    color: OstrelThemeColors.cardSurface
                    border.width: 1
                    border.color: OstrelThemeColors.lineColor
                }
                contentItem: Item {
                    StrokeIcon {
                        anchors.centerIn: parent
                        name: "attach"
                        size: 18
                        color: OstrelThemeColors.accent
                    }
                }
                onClicked: pickSheet.open()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }

        Flickable {
            id: attachmentsBox
            objectName: "editorAttachments"
            width: parent.width
            height: Math.min(root.attachmentsRoom, rows.implicitHeight)
            visible: rows.implicitHeight > 0
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: rows
                width: attachmentsBox.width
                Repeater {
                    model: root.form.input.attachments
                    delegate: FileViewWidget {
                        required property var modelData
                        required property int index
                        width: rows.width
                        attachment: modelData
                        removable: true
                        onOpen: root.form.openFile(index)
                        onRemove: Qt.callLater(root.form.removeFile, index)
                    }
                }
            }
        }

        UserSelectionWidget {
            objectName: "editorPerformer"
            width: parent.width
            label: root.ru ? "Исполнитель" : "Executor"
            selection: root.form.performer
        }

        Row {
            objectName: "deadlineRow"
            spacing: 10
            height: 36

            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: root.ru ? "Дедлайн" : "Deadline"
                color: OstrelThemeColors.textStrong
                font.pixelSize: 14
            }
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                AccentTextButton {
                    objectName: "deadlineDate"
                    text: root.form.dateText
                    onClicked: datePicker.show(root.form.pickerDate)
                }
                CloseIcon {
                    objectName: "deadlineDateClear"
                    visible: root.form.input.hasDeadline
                    onClicked: root.form.clearDate()
                }
                AccentTextButton {
                    objectName: "deadlineTime"
                    visible: root.form.input.hasDeadline
                    text: root.form.timeText
                    onClicked: timePicker.show(root.form.pickerHour, root.form.pickerMinute)
                }
                CloseIcon {
                    objectName: "deadlineTimeClear"
                    visible: root.form.input.hasTime
                    onClicked: root.form.clearTime()
                }
            }
        }
    }

    component CloseIcon: AbstractButton {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        implicitWidth: 22
        implicitHeight: 22
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: "close"
                size: 14
                color: OstrelThemeColors.textSecondary
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    AttachmentPickSheet {
        id: pickSheet
        form: root.form
    }
    DeadlineDatePicker {
        id: datePicker
        onPicked: (day) => root.form.pickDate(day)
    }
    DeadlineTimePicker {
        id: timePicker
        onPicked: (hour, minute) => root.form.pickTime(hour, minute)
    }
}
