import QtQuick
import QtQuick.Controls
import Ostrel.App

// The autocomplete field over users: the standard field with its label and helper text, and
// below it (above it when the window has no room below) the suggestions for the typed text. The
// field reports its edits and the tapped suggestion to `selection`, which tells its owner; a
// change of `resetKey` starts the field again from the selected user.
Item {
    id: root

    property UserSelection selection: null
    property string label
    property string helperText
    // A number: a `var` would report a change on every new state of its owner, even the same
    // value, and wipe what is being typed.
    property int resetKey: 0
    readonly property alias text: field.text
    readonly property bool suggesting: suggestions.visible
    // A chosen suggestion hides the list until the next edit.
    property bool chosen: false

    implicitWidth: 240
    implicitHeight: field.implicitHeight

    // Runs in the field's own scope: the choice rebuilds the list and so this delegate.
    function choose(row) {
        const shown = selection.choose(row);
        field.text = shown;
        chosen = true;
    }

    // The text is set, never bound: an edit must not be overwritten by a later state.
    Component.onCompleted: field.text = selection ? selection.reset() : ""
    onResetKeyChanged: {
        if (selection)
            field.text = selection.reset();
        chosen = false;
    }

    MainColorField {
        id: field
        objectName: "userSelectionField"
        width: parent.width
        label: root.label
        helperText: root.helperText
        helperMaxLines: 2
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        onTextEdited: {
            root.chosen = false;
            if (root.selection)
                root.selection.edit(text);
        }
    }

    Popup {
        id: suggestions

        readonly property real rowHeight: 40
        readonly property real wanted: Math.min(list.count, 5) * rowHeight + topPadding + bottomPadding
        // Below the field when the window has room for the list there, else above it.
        readonly property bool fitsBelow: {
            root.y;
            list.count;
            const window = root.Window.window;
            if (!window)
                return true;
            return root.mapToItem(null, 0, field.height).y + wanted <= window.height;
        }

        objectName: "userSuggestions"
        x: 0
        y: fitsBelow ? field.height : -height
        width: field.width
        height: wanted
        padding: 4
        closePolicy: Popup.NoAutoClose
        visible: field.activeFocus && !root.chosen && root.selection !== null && list.count > 0

        background: Rectangle {
            radius: 10
            color: OstrelThemeColors.theme.dialogBackground
            border.width: 1
            border.color: OstrelThemeColors.lineColor
        }

        contentItem: ListView {
            id: list
            clip: true
            model: root.selection
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: suggestion

                required property int index
                required property string label

                objectName: "userSuggestion"
                width: ListView.view.width
                height: suggestions.rowHeight
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                background: Rectangle {
                    radius: 8
                    color: suggestion.down ? OstrelThemeColors.theme.highlight
                         : suggestion.hovered ? OstrelThemeColors.theme.hover : "transparent"
                }
                contentItem: Label {
                    text: suggestion.label
                    color: OstrelThemeColors.textStrong
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                onClicked: root.choose(suggestion.index)
            }
        }
    }
}
