import QtQuick
import QtQuick.Controls
import Ostrel.App

// Read-only text that the mouse selects: a drag selects, a double click selects a word, Ctrl+C
// copies, and a right click offers "Копировать" / "Copy" and "Выделить всё" / "Select all".
// Under a page that is not the top one (OnlyTopSelection) it cannot be selected and drops its
// selection. Plain text by default; `textFormat: TextEdit.RichText` for the app's own markup.
TextEdit {
    id: root

    // The page host this text sits in, if any: the nearest ancestor that says whether its text
    // may be selected now.
    readonly property Item selectionHost: {
        for (let up = parent; up; up = up.parent) {
            if (up.selectionAllowed !== undefined)
                return up;
        }
        return null;
    }
    readonly property bool selectionAllowed: !selectionHost || selectionHost.selectionAllowed

    readOnly: true
    selectByMouse: selectionAllowed
    activeFocusOnPress: selectionAllowed
    // The menu takes the focus; the selection stays for its "Copy".
    persistentSelection: menuLoader.item !== null && menuLoader.item.visible
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: OstrelThemeColors.textBody
    selectionColor: OstrelThemeColors.theme.textSelection
    selectedTextColor: color
    font.pixelSize: 14

    onSelectionAllowedChanged: {
        if (!selectionAllowed) {
            deselect();
            focus = false;
        }
    }

    Keys.onPressed: (event) => {
        if (!root.selectionAllowed) {
            event.accepted = true;
        } else if (event.matches(StandardKey.Copy) && root.selectedText.length > 0) {
            root.copy();
            event.accepted = true;
        }
    }

    HoverHandler {
        cursorShape: root.hoveredLink.length > 0 ? Qt.PointingHandCursor
                   : root.selectionAllowed ? Qt.IBeamCursor : Qt.ArrowCursor
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: root.selectionAllowed
        onTapped: (eventPoint) => {
            root.forceActiveFocus();
            menuLoader.active = true;
            menuLoader.item.popup(root, eventPoint.position);
        }
    }

    // Made on the first right click: most texts never show it.
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "selectableTextMenu"
            padding: 4
            // As the app's other menus: a rounded card of the dialog colour.
            background: Rectangle {
                implicitWidth: 180
                radius: 10
                color: OstrelThemeColors.theme.dialogBackground
                border.width: 1
                border.color: OstrelThemeColors.lineColor
            }

            TextMenuItem {
                objectName: "selectableTextCopy"
                text: AppLocalizations.ru ? "Копировать" : "Copy"
                enabled: root.selectedText.length > 0
                onTriggered: root.copy()
            }
            TextMenuItem {
                objectName: "selectableTextSelectAll"
                text: AppLocalizations.ru ? "Выделить всё" : "Select all"
                onTriggered: root.selectAll()
            }
        }
    }

    component TextMenuItem: MenuItem {
        id: entry
        height: 36
        contentItem: Label {
            leftPadding: 8
            text: entry.text
            color: entry.enabled ? OstrelThemeColors.textStrong : OstrelThemeColors.textDisabled
            font.pixelSize: 14
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: entry.highlighted ? OstrelThemeColors.theme.hover : "transparent"
        }
    }
}
