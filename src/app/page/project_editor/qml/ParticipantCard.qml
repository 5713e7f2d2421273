import QtQuick
import QtQuick.Controls
import Ostrel.App

// One participant of the project form: avatar, shown name ("• " before one without an account
// yet) with the e-mail below a name, and the role; in the editor the role is a compact choice
// and the card may have a remove button.
Rectangle {
    id: card

    required property var participant
    required property int index
    property bool editable: false
    property bool removable: false

    signal roleChosen(int index, string role)
    signal removeClicked(int index)

    readonly property string leadLabel: AppLocalizations.ru ? "админ" : "admin"
    readonly property string memberLabel: AppLocalizations.ru ? "участник" : "member"
    readonly property string roleLabel: participant.role === "lead" ? leadLabel : memberLabel

    objectName: "participant-card-" + participant.email
    implicitHeight: Math.max(30, texts.implicitHeight) + 16
    radius: 10
    color: OstrelThemeColors.inputPlaque

    Rectangle {
        id: avatar
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 30
        height: 30
        radius: 15
        color: Qt.rgba(OstrelThemeColors.accent.r, OstrelThemeColors.accent.g, OstrelThemeColors.accent.b, 0.1)

        Label {
            anchors.centerIn: parent
            text: card.participant.bot ? "🤖" : card.participant.avatarLetter
            color: OstrelThemeColors.accent
            font.pixelSize: card.participant.bot ? 15 : 14
            font.weight: Font.DemiBold
        }
    }

    Column {
        id: texts
        anchors.left: avatar.right
        anchors.leftMargin: 10
        anchors.right: role.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1

        ParticipantLine {
            objectName: "participantName"
            width: parent.width
            text: (card.participant.registered ? "" : "• ") + card.participant.shownName
            color: OstrelThemeColors.textStrong
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        ParticipantLine {
            objectName: "participantEmail"
            visible: card.participant.hasName
            width: parent.width
            text: card.participant.email
            color: OstrelThemeColors.textTertiary
            font.pixelSize: 11
        }
    }

    Item {
        id: role
        anchors.right: remove.visible ? remove.left : parent.right
        anchors.rightMargin: remove.visible ? 2 : 10
        anchors.verticalCenter: parent.verticalCenter
        width: card.editable ? roleButton.implicitWidth : roleText.implicitWidth
        height: 30

        Label {
            id: roleText
            objectName: "participantRole"
            visible: !card.editable
            anchors.verticalCenter: parent.verticalCenter
            text: card.roleLabel
            color: OstrelThemeColors.accent
            font.pixelSize: 13
        }

        AbstractButton {
            id: roleButton
            objectName: "participantRoleChoice"
            visible: card.editable
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: roleRow.implicitWidth + 12
            implicitHeight: 28
            hoverEnabled: true
            background: Rectangle {
                radius: 6
                color: OstrelThemeColors.accent
                opacity: roleButton.down ? 0.16 : roleButton.hovered ? 0.08 : 0
            }
            contentItem: Item {
                Row {
                    id: roleRow
                    anchors.centerIn: parent
                    spacing: 2

                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.roleLabel
                        color: OstrelThemeColors.accent
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "▾"
                        color: OstrelThemeColors.accent
                        font.pixelSize: 12
                    }
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            onClicked: roleMenu.open()

            Menu {
                id: roleMenu
                objectName: "participantRoleMenu"
                // Its right edge under the button's, so that it opens inside the dialog.
                x: roleButton.width - width
                y: roleButton.height
                padding: 4
                background: Rectangle {
                    implicitWidth: 140
                    radius: 10
                    color: OstrelThemeColors.theme.dialogBackground
                    border.width: 1
                    border.color: OstrelThemeColors.lineColor
                }

                Repeater {
                    model: [{ role: "lead", label: card.leadLabel }, { role: "employee", label: card.memberLabel }]

                    MenuItem {
                        id: choice

                        required property var modelData

                        objectName: "participantRole_" + modelData.role
                        height: 36
                        contentItem: Label {
                            leftPadding: 8
                            text: choice.modelData.label
                            color: choice.modelData.role === card.participant.role ? OstrelThemeColors.accent
                                                                                   : OstrelThemeColors.textStrong
                            font.pixelSize: 14
                            font.weight: choice.modelData.role === card.participant.role ? Font.DemiBold : Font.Normal
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 6
                            color: choice.highlighted ? OstrelThemeColors.theme.hover : "transparent"
                        }
                        onTriggered: card.roleChosen(card.index, choice.modelData.role)
                    }
                }
            }
        }
    }

    AbstractButton {
        id: remove
        objectName: "participantRemove"
        visible: card.editable && card.removable
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 30
        height: 30
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: AppLocalizations.ru ? "Убрать из проекта" : "Remove from project"
        background: Rectangle {
            radius: 15
            color: OstrelThemeColors.theme.hover
            visible: remove.hovered
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                name: "close"
                size: 18
                color: OstrelThemeColors.textTertiary
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        onClicked: card.removeClicked(card.index)
    }
}
