import QtQuick
import QtQuick.Controls
import Ostrel.App

// Settings: the profile with renaming, the theme, the sync state with the reset of the local
// data, the app's links and the account actions, and the installed version below.
Rectangle {
    id: page

    property var routeMatch: null
    property PersonalHolder holder: PersonalHolder {}
    property SyncChipHolder syncHolder: SyncChipHolder {}
    readonly property bool ru: AppLocalizations.ru

    objectName: "personalPage"
    color: OstrelThemeColors.theme.pageBackground

    Component.onCompleted: holder.start()
    Component.onDestruction: {
        holder.close();
        syncHolder.close();
    }

    function openDialog(component, properties) {
        const dialog = component.createObject(Overlay.overlay, properties || {});
        dialog.open();
        return dialog;
    }
    function showRenameDialog() {
        openDialog(renameDialog, { currentName: holder.loaded ? holder.state.displayName.trim() : "" });
    }
    function askResetLocalData() {
        openDialog(confirmDialog, {
            objectName: "resetConfirmDialog",
            titleText: ru ? "Сбросить локальные данные" : "Reset local data",
            text: ru ? "Локальная копия удалится и соберётся заново с сервера. Правки, не успевшие синхронизироваться, будут потеряны."
                     : "The local copy will be deleted and rebuilt from the server. Changes that have not synced yet will be lost.",
            yesLabel: ru ? "Сбросить локальные данные" : "Reset local data",
            yesAction: () => page.holder.resetLocalData()
        });
    }
    function logOut() {
        const question = holder.logOutQuestion();
        if (question === "") {
            holder.logOut();
            return;
        }
        openDialog(confirmDialog, {
            objectName: "logOutConfirmDialog",
            titleText: ru ? "Выйти из учетной записи" : "Log out",
            text: question,
            yesLabel: ru ? "Выйти из учетной записи" : "Log out",
            yesAction: () => page.holder.logOut()
        });
    }
    function showRemoveAccountDialog(email) {
        openDialog(deleteDialog, { accountEmail: email });
    }

    // One clickable row of a section: icon, label filling the row, then the trailing item.
    component ActionRow: Item {
        id: row

        property string icon
        property string label
        property color color: "transparent"
        property Component trailing: null
        readonly property bool tinted: color.a > 0

        signal activated()

        width: parent ? parent.width : 0
        implicitHeight: 44

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: rowArea.pressed ? OstrelThemeColors.theme.highlight
                 : rowArea.containsMouse ? OstrelThemeColors.theme.hover : "transparent"
        }
        StrokeIcon {
            id: rowIcon
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            name: row.icon
            size: 20
            color: row.tinted ? row.color : OstrelThemeColors.textTertiary
        }
        Loader {
            id: trailingItem
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: row.trailing
        }
        Label {
            anchors.left: rowIcon.right
            anchors.leftMargin: 12
            anchors.right: trailingItem.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            elide: Text.ElideRight
            font.pixelSize: 14
            color: row.tinted ? row.color : OstrelThemeColors.textBody
        }
        MouseArea {
            id: rowArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.activated()
        }
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: OstrelThemeColors.lineColor
    }

    AppBar {
        id: appBar
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.ru ? "Настройки" : "Settings"
    }

    OstrelProgress {
        objectName: "personalLoading"
        visible: !page.holder.loaded
        anchors.centerIn: parent
    }

    Flickable {
        id: list
        objectName: "personalList"
        visible: page.holder.loaded
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: sections.height + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: sections
            width: Math.min(560, list.width)
            x: (list.width - width) / 2
            y: 8

            SectionCard {
                width: parent.width
                title: page.ru ? "Профиль" : "Profile"

                Column {
                    width: parent.width
                    spacing: 8

                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 64
                        height: 64
                        radius: 32
                        color: Qt.rgba(1, 0, 0x5C / 255, 0.1)

                        Label {
                            objectName: "personalAvatar"
                            anchors.centerIn: parent
                            text: page.holder.state.avatarLetter
                            color: OstrelThemeColors.accent
                            font.pixelSize: 26
                            font.weight: Font.DemiBold
                        }
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 4

                        SelectableText {
                            objectName: "personalName"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, sections.width - 120)
                            text: page.holder.state.displayName
                            horizontalAlignment: TextEdit.AlignHCenter
                            color: OstrelThemeColors.textStrong
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                        }
                        ToolButton {
                            id: renameButton
                            objectName: "personalRename"
                            anchors.verticalCenter: parent.verticalCenter
                            implicitWidth: 36
                            implicitHeight: 36
                            hoverEnabled: true
                            contentItem: Item {
                                StrokeIcon {
                                    anchors.centerIn: parent
                                    name: "edit"
                                    size: 18
                                    color: OstrelThemeColors.accent
                                }
                            }
                            background: Rectangle {
                                radius: 18
                                color: renameButton.pressed ? OstrelThemeColors.theme.highlight
                                     : renameButton.hovered ? OstrelThemeColors.theme.hover : "transparent"
                            }
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: page.ru ? "Переименовать" : "Rename"
                            onClicked: page.showRenameDialog()
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                        }
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6

                        SelectableText {
                            objectName: "personalEmail"
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: TextEdit.NoWrap
                            text: page.holder.state.email
                            color: OstrelThemeColors.textSecondary
                            font.pixelSize: 12
                            font.family: Qt.platform.os === "windows" ? "Consolas" : "monospace"
                        }
                        CopyToClipboardIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            iconSize: 14
                            copyText: page.holder.state.email
                        }
                    }
                }
            }

            SectionCard {
                width: parent.width
                title: page.ru ? "Тема" : "Theme"

                ThemeSection {
                    width: parent.width
                    holder: page.holder
                    phone: page.width < 720
                }
            }

            SectionCard {
                width: parent.width
                title: page.ru ? "Синхронизация" : "Sync"

                Column {
                    width: parent.width
                    spacing: 6

                    SyncStatusChip {
                        holder: page.syncHolder
                    }
                    ActionRow {
                        objectName: "personalReset"
                        icon: "refresh"
                        label: page.ru ? "Сбросить локальные данные" : "Reset local data"
                        onActivated: page.askResetLocalData()
                    }
                }
            }

            SectionCard {
                width: parent.width
                title: page.ru ? "Приложение" : "App"

                Column {
                    width: parent.width

                    ActionRow {
                        objectName: "personalCheckUpdates"
                        icon: "update"
                        label: page.ru ? "Проверить обновления" : "Check for updates"
                        onActivated: page.holder.checkForUpdates()
                    }
                    Divider {}
                    ActionRow {
                        objectName: "personalShowIntro"
                        icon: "play"
                        label: page.ru ? "Показать интро" : "Show intro"
                        onActivated: page.holder.showIntro()
                    }
                    ActionRow {
                        objectName: "personalLogs"
                        icon: "receipt"
                        label: page.ru ? "Журналы" : "Logs"
                        onActivated: page.holder.showLogs()
                    }
                    ActionRow {
                        objectName: "personalPrivacy"
                        icon: "lock"
                        label: page.ru ? "Политика конфиденциальности" : "Privacy policy"
                        trailing: Component {
                            StrokeIcon {
                                name: "openInNew"
                                size: 16
                                color: OstrelThemeColors.textTertiary
                            }
                        }
                        onActivated: page.holder.openPrivacyPolicy()
                    }
                    ActionRow {
                        objectName: "personalContact"
                        icon: "mail"
                        label: page.ru ? "Связаться с нами" : "Contact us"
                        trailing: Component {
                            Label {
                                text: page.holder.supportEmail
                                font.pixelSize: 12
                                color: OstrelThemeColors.textTertiary
                            }
                        }
                        onActivated: page.holder.contactSupport()
                    }
                }
            }

            SectionCard {
                width: parent.width
                title: page.ru ? "Аккаунт" : "Account"

                Column {
                    width: parent.width

                    ActionRow {
                        objectName: "personalLogOut"
                        icon: "logout"
                        label: page.ru ? "Выйти из учетной записи" : "Log out"
                        onActivated: page.logOut()
                    }
                    Divider {}
                    ActionRow {
                        objectName: "personalDeleteAccount"
                        icon: "delete"
                        label: page.ru ? "Удалить аккаунт" : "Delete account"
                        color: OstrelThemeColors.errorText
                        onActivated: page.showRemoveAccountDialog(page.holder.state.email)
                    }
                }
            }

            Item {
                width: parent.width
                height: 16
            }
            SelectableText {
                objectName: "personalFooter"
                width: parent.width
                horizontalAlignment: TextEdit.AlignHCenter
                text: page.holder.footer
                font.pixelSize: 11
                color: OstrelThemeColors.textDisabled
            }
        }
    }

    Popup {
        id: progressPopup
        objectName: "resetProgressDialog"
        parent: Overlay.overlay
        visible: page.holder.resetting
        modal: true
        closePolicy: Popup.NoAutoClose
        x: (parent.width - width) / 2
        y: (parent.height - height) / 2
        width: Math.min(360, parent.width - 40)
        padding: 24
        background: Rectangle {
            radius: 15
            color: OstrelThemeColors.theme.dialogBackground
            border.width: OstrelThemeColors.dark ? 1 : 0
            border.color: OstrelThemeColors.lineColor
        }
        Overlay.modal: Rectangle {
            color: OstrelThemeColors.dark ? "#99000000" : "#66000000"
        }
        contentItem: Column {
            spacing: 20

            Label {
                width: progressPopup.availableWidth
                text: page.ru ? "Копирую данные из облака…" : "Copying data from the cloud…"
                wrapMode: Text.Wrap
                color: OstrelThemeColors.textStrong
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            OstrelProgress {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 32
                strokeWidth: 3
            }
        }
    }

    Component {
        id: confirmDialog

        OstrelAlertDialog {
            id: dialog

            property string yesLabel
            property var yesAction: null
            property bool answeredYes: false

            // A fixed width: the text wraps inside it.
            width: Math.min(440, roomWidth)
            contentItem: Label {
                text: dialog.text
                wrapMode: Text.Wrap
                color: OstrelThemeColors.textSecondary
                font.pixelSize: 13
                lineHeight: 1.15
            }
            actions: [
                LoadingButton {
                    objectName: "confirmYes"
                    label: dialog.yesLabel
                    onRun: {
                        dialog.answeredYes = true;
                        dialog.close();
                    }
                },
                AccentTextButton {
                    objectName: "confirmCancel"
                    text: page.ru ? "Отмена" : "Cancel"
                    onClicked: dialog.close()
                }
            ]
            onClosed: {
                if (answeredYes && yesAction)
                    yesAction();
                destroy();
            }
            Connections {
                target: AppOverlay
                function onDialogsClosed() { dialog.close(); }
            }
        }
    }

    Component {
        id: renameDialog

        OstrelAlertDialog {
            id: dialog

            property string currentName
            property bool answeredYes: false

            objectName: "renameDialog"
            width: Math.min(400, roomWidth)
            titleText: page.ru ? "Переименовать" : "Rename"
            contentItem: MainColorField {
                id: nameField
                objectName: "renameField"
                label: page.ru ? "Имя" : "Name"
                text: dialog.currentName
                focus: true
                inputMethodHints: Qt.ImhNoPredictiveText
                onAccepted: saveButton.run(saveButton.holder)
            }
            actions: [
                LoadingButton {
                    id: saveButton
                    objectName: "renameSave"
                    label: page.ru ? "Сохранить" : "Save"
                    onRun: {
                        dialog.answeredYes = true;
                        dialog.close();
                    }
                }
            ]
            onOpened: nameField.forceActiveFocus()
            onClosed: {
                if (answeredYes)
                    page.holder.rename(nameField.text);
                destroy();
            }
            Connections {
                target: AppOverlay
                function onDialogsClosed() { dialog.close(); }
            }
        }
    }

    Component {
        id: deleteDialog

        OstrelAlertDialog {
            id: dialog

            property alias accountEmail: deletion.accountEmail

            objectName: "deleteAccountDialog"
            width: Math.min(400, roomWidth)
            titleText: page.ru ? "Вы уверены?" : "Are you sure?"

            DeleteAccountHolder {
                id: deletion
            }
            contentItem: MainColorField {
                id: emailField
                objectName: "deleteAccountField"
                label: page.ru ? "Для подтверждения введите ваш email" : "Enter your email to confirm"
                focus: true
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onTextChanged: deletion.setTyped(text)
            }
            actions: [
                LoadingButton {
                    objectName: "deleteAccountConfirm"
                    label: page.ru ? "Удалить аккаунт" : "Delete account"
                    enabled: deletion.canDelete
                    onRun: (button) => page.holder.deleteAccount(button)
                }
            ]
            onOpened: emailField.forceActiveFocus()
            onClosed: destroy()
            Connections {
                target: page.holder
                // The sign-in screen is pushed over Settings: a popup would still draw over it.
                function onAccountDeleted() { dialog.close(); }
            }
            Connections {
                target: AppOverlay
                function onDialogsClosed() { dialog.close(); }
            }
        }
    }
}
