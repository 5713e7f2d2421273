import QtQuick
import QtQuick.Controls
import Ostrel.App

// "About project" inside its dialog: the participants read-only and "Выйти из проекта". It
// reports to the dialog through the form's three signals; only leaving happens here.
Item {
    id: info

    property string projectId: ""
    property EditProjectHolder holder: EditProjectHolder {}

    signal anyChange()
    signal saveReported()
    signal leftProject()

    implicitWidth: 400
    implicitHeight: 500

    Component.onCompleted: {
        holder.projectId = projectId;
        holder.startInfo();
    }
    Component.onDestruction: holder.close()

    Connections {
        target: info.holder
        function onLeft() { info.leftProject(); }
    }

    OstrelProgress {
        objectName: "projectInfoLoading"
        anchors.centerIn: parent
        visible: !info.holder.loaded
    }

    Item {
        anchors.fill: parent
        visible: info.holder.loaded

        ParticipantsHeading {
            id: heading
        }

        ListView {
            objectName: "participantCards"
            anchors.top: heading.bottom
            anchors.topMargin: 8
            anchors.bottom: leave.top
            anchors.bottomMargin: 14
            width: parent.width
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: info.holder.participants
            ScrollBar.vertical: ScrollBar {}

            delegate: ParticipantCard {
                required property var modelData

                width: ListView.view.width
                participant: modelData
            }
        }

        AbstractButton {
            id: leave
            objectName: "leave-project-button"
            anchors.bottom: parent.bottom
            width: parent.width
            implicitHeight: 44
            enabled: info.holder.canLeave
            hoverEnabled: true
            background: Rectangle {
                radius: 12
                color: !leave.enabled ? OstrelThemeColors.theme.disabled
                     : leave.down ? Qt.darker(OstrelThemeColors.accent, 1.15)
                     : leave.hovered ? Qt.lighter(OstrelThemeColors.accent, 1.08) : OstrelThemeColors.accent
            }
            contentItem: Label {
                text: AppLocalizations.ru ? "Выйти из проекта" : "Leave project"
                color: leave.enabled ? "white" : OstrelThemeColors.textDisabled
                font.pixelSize: 15
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            onClicked: info.holder.leave()
        }
    }
}
