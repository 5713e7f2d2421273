import QtQuick
import QtQuick.Controls
import Ostrel.App

// The bots tab's model providers: the list with edit and delete, and "Add provider".
Column {
    id: root

    required property ProvidersSection section

    spacing: 6

    Item {
        width: parent.width
        height: addButton.implicitHeight
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: AppLocalizations.ru ? "Провайдеры моделей" : "Model providers"
            color: OstrelThemeColors.textSecondary
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        AccentTextButton {
            id: addButton
            objectName: "addProvider"
            anchors.right: parent.right
            text: "+ " + (AppLocalizations.ru ? "Добавить провайдера" : "Add provider")
            font.pixelSize: 13
            onClicked: root.section.edit("")
        }
    }

    Label {
        objectName: "noProviders"
        visible: root.section.rows.length === 0
        width: parent.width
        text: AppLocalizations.ru ? "Пока нет ни одного провайдера — боты работают на дефолтной авторизации раннера."
                                  : "No providers yet — bots use the runner's default auth."
        color: OstrelThemeColors.textTertiary
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    Repeater {
        model: root.section.rows
        delegate: Column {
            id: row
            required property var modelData
            required property int index
            width: root.width

            Rectangle {
                visible: row.index > 0
                width: parent.width
                height: 1
                color: OstrelThemeColors.lineColor
            }
            Item {
                objectName: "providerRow_" + row.modelData.id
                width: parent.width
                height: Math.max(56, texts.implicitHeight + 16)

                TapHandler { onTapped: root.section.edit(row.modelData.id) }

                Rectangle {
                    id: badge
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    radius: 18
                    color: Qt.rgba(OstrelThemeColors.accent.r, OstrelThemeColors.accent.g, OstrelThemeColors.accent.b, 0.12)
                    StrokeIcon { anchors.centerIn: parent; name: "hub"; size: 20; color: OstrelThemeColors.accent }
                }
                Column {
                    id: texts
                    anchors.left: badge.right
                    anchors.leftMargin: 12
                    anchors.right: actionsRow.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Row {
                        width: parent.width
                        spacing: 6
                        Label {
                            width: Math.min(implicitWidth, parent.width - kindChip.width - 6)
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: OstrelThemeColors.textStrong
                            font.pixelSize: 15
                            font.weight: Font.Medium
                        }
                        Rectangle {
                            id: kindChip
                            anchors.verticalCenter: parent.verticalCenter
                            width: kindText.implicitWidth + 10
                            height: kindText.implicitHeight + 4
                            radius: 6
                            color: OstrelThemeColors.inputPlaque
                            Label {
                                id: kindText
                                anchors.centerIn: parent
                                text: row.modelData.kind
                                font.family: "DejaVu Sans Mono"
                                font.pixelSize: 10
                                color: OstrelThemeColors.textSecondary
                            }
                        }
                    }
                    Label {
                        objectName: "providerBaseUrl_" + row.modelData.id
                        width: parent.width
                        text: row.modelData.baseURL
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 11
                        color: OstrelThemeColors.textSecondary
                    }
                    Label {
                        objectName: "providerCached_" + row.modelData.id
                        visible: row.modelData.cached > 0
                        text: AppLocalizations.ru ? "моделей в кэше: " + row.modelData.cached
                                                  : row.modelData.cached + " models cached"
                        font.pixelSize: 11
                        color: OstrelThemeColors.textTertiary
                    }
                }
                Row {
                    id: actionsRow
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    ToolButton {
                        objectName: "editProvider_" + row.modelData.id
                        ToolTip.text: AppLocalizations.ru ? "Правка" : "Edit"
                        ToolTip.visible: hovered
                        contentItem: StrokeIcon { name: "edit"; size: 18 }
                        // The Basic style's plate shows at rest; a light tint only under the mouse.
                        background: Rectangle {
                            implicitWidth: 36
                            implicitHeight: 36
                            radius: 8
                            color: OstrelThemeColors.accent
                            opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
                        }
                        onClicked: root.section.edit(row.modelData.id)
                    }
                    ToolButton {
                        objectName: "deleteProvider_" + row.modelData.id
                        ToolTip.text: AppLocalizations.ru ? "Удалить" : "Delete"
                        ToolTip.visible: hovered
                        contentItem: StrokeIcon { name: "delete"; size: 18 }
                        // The Basic style's plate shows at rest; a light tint only under the mouse.
                        background: Rectangle {
                            implicitWidth: 36
                            implicitHeight: 36
                            radius: 8
                            color: OstrelThemeColors.accent
                            opacity: parent.down ? 0.12 : parent.hovered ? 0.06 : 0
                        }
                        onClicked: root.section.remove(row.modelData.id)
                    }
                }
            }
        }
    }
}
