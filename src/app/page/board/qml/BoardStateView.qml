import QtQuick
import QtQuick.Controls
import Ostrel.App

// What a board or archive shows before its board: loading, the load failure or the chooser;
// the board itself is `content`, shown once it has loaded.
Item {
    id: view

    property BoardHolder holder
    default property alias content: boardContent.data

    OstrelProgress {
        objectName: "boardLoading"
        anchors.centerIn: parent
        visible: view.holder.shown === "loading"
    }
    Label {
        objectName: "boardUnavailable"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        visible: view.holder.shown === "error"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: AppLocalizations.ru ? "Проект недоступен — вас исключили или его удалили"
                                  : "Project unavailable — you were removed, or it was deleted"
        font.pixelSize: 13
        color: OstrelThemeColors.textFaint
    }
    Loader {
        anchors.fill: parent
        active: view.holder.shown === "chooser"
        sourceComponent: AmbiguousBoardChooser { holder: view.holder }
    }
    Item {
        id: boardContent
        anchors.fill: parent
        visible: view.holder.shown === "board"
    }
}
