import QtQuick
import QtQuick.Controls
import Ostrel.App

// The standard text field of the forms: its label above the input, in the accent colour while
// focused; an underline that darkens with focus, or an outlined box; below it the error text in
// the error colour, else the helper text. Single-line by default; `multiline` grows from
// `minimumLines` to `maximumLines` and then scrolls. `hidden` hides the text behind an eye
// button at the end; `monospace` sets the code font; `inputMethodHints` (e-mail, digits,
// capitals) reach the input as given. The field keeps every character typed or pasted unless a
// form gives it a `maximumLength` (a six-digit code).
FocusScope {
    id: field

    property string label
    property string text
    property string hintText
    property string helperText
    property int helperMaxLines: 1
    property string errorText
    property bool multiline: false
    property int minimumLines: 1
    property int maximumLines: 5
    property bool outlined: false
    // What the field stands on: the outlined label's backing hides the box's line in this colour.
    property color backdrop: OstrelThemeColors.theme.pageBackground
    property bool hidden: false
    property bool monospace: false
    property bool readOnly: false
    property int inputMethodHints: Qt.ImhNone
    // Qt's own default, 32,767, would cut a longer paste without a word.
    property int maximumLength: 2147483647
    property var validator: null
    property int fontPixelSize: 16
    // The eye button's state: the hidden text shown for now.
    property bool revealed: false
    readonly property bool hasError: errorText !== ""
    readonly property Item input: editorLoader.item
    readonly property real lineHeight: metrics.height

    signal textEdited()
    signal accepted()

    implicitWidth: 240
    implicitHeight: box.y + box.height + (below.visible ? below.height + 4 : 0)
    activeFocusOnTab: true

    function forceInputFocus() { if (input) input.forceActiveFocus(); }

    // Moves the focus to the next (or previous) item of the focus chain outside the field: a
    // multi-line input would type Tab instead, and the field's own scope would take it back.
    function focusNeighbour(forward) {
        let next = input;
        do {
            next = next.nextItemInFocusChain(forward);
        } while (next && next !== input && holds(next));
        if (next && next !== input)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
    }
    function holds(item) {
        for (let at = item; at; at = at.parent)
            if (at === field)
                return true;
        return false;
    }

    FontMetrics {
        id: metrics
        font.pixelSize: field.fontPixelSize
        font.family: field.monospace ? "DejaVu Sans Mono" : Qt.application.font.family
    }

    Label {
        id: labelText
        objectName: "fieldLabel"
        x: field.outlined ? 8 : 0
        visible: field.label !== ""
        text: field.label
        font.pixelSize: 12
        color: field.hasError ? OstrelThemeColors.errorText
             : field.activeFocus ? OstrelThemeColors.accent : OstrelThemeColors.textSecondary
        elide: Text.ElideRight
        width: Math.min(implicitWidth, field.width - x)
        z: 1
        // The outlined form sets the label into the box's top line.
        background: Rectangle {
            visible: field.outlined
            color: field.backdrop
            anchors.fill: parent
            anchors.leftMargin: -3
            anchors.rightMargin: -3
        }
    }

    Rectangle {
        id: box
        y: field.label === "" ? 0 : (field.outlined ? labelText.height / 2 : labelText.height + 2)
        width: field.width
        height: editorLoader.height + (field.outlined ? 20 : 8)
        color: "transparent"
        radius: 4
        border.width: field.outlined ? (field.activeFocus || field.hasError ? 2 : 1) : 0
        border.color: field.hasError ? OstrelThemeColors.errorText
                    : field.activeFocus ? OstrelThemeColors.textStrong : OstrelThemeColors.lineColor

        Rectangle {
            visible: !field.outlined
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: field.activeFocus || field.hasError ? 2 : 1
            color: field.hasError ? OstrelThemeColors.errorText
                 : field.activeFocus ? OstrelThemeColors.textStrong : OstrelThemeColors.lineColor
        }

        Loader {
            id: editorLoader
            x: field.outlined ? 12 : 0
            y: field.outlined ? 10 : 4
            width: parent.width - x - (field.outlined ? 12 : 0) - (eye.visible ? eye.width + 4 : 0)
            focus: true
            sourceComponent: field.multiline ? areaEditor : lineEditor
        }

        ToolButton {
            id: eye
            objectName: "fieldEye"
            visible: field.hidden
            anchors.right: parent.right
            anchors.rightMargin: field.outlined ? 6 : 0
            anchors.verticalCenter: editorLoader.verticalCenter
            width: 32
            height: 32
            padding: 4
            focusPolicy: Qt.NoFocus
            onClicked: field.revealed = !field.revealed
            contentItem: StrokeIcon {
                name: field.revealed ? "eyeOff" : "eye"
                size: 20
                color: OstrelThemeColors.textSecondary
            }
            background: Item {}
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    Label {
        id: below
        objectName: "fieldBelow"
        anchors.top: box.bottom
        anchors.topMargin: 4
        x: field.outlined ? 12 : 0
        width: field.width - x
        visible: text !== ""
        text: field.hasError ? field.errorText : field.helperText
        color: field.hasError ? OstrelThemeColors.errorText : OstrelThemeColors.textSecondary
        font.pixelSize: 12
        wrapMode: Text.Wrap
        maximumLineCount: field.hasError ? 3 : Math.max(1, field.helperMaxLines)
        elide: Text.ElideRight
    }

    Component {
        id: cursor
        Rectangle {
            width: 2
            color: OstrelThemeColors.accent
            visible: parent && parent.cursorVisible
        }
    }

    Component {
        id: lineEditor
        TextField {
            objectName: "fieldInput"
            focus: true
            text: field.text
            placeholderText: field.hintText
            placeholderTextColor: OstrelThemeColors.textFaint
            readOnly: field.readOnly
            inputMethodHints: field.inputMethodHints
            maximumLength: field.maximumLength
            validator: field.validator
            echoMode: field.hidden && !field.revealed ? TextInput.Password : TextInput.Normal
            padding: 0
            font.pixelSize: field.fontPixelSize
            font.family: metrics.font.family
            color: OstrelThemeColors.textStrong
            selectionColor: OstrelThemeColors.theme.textSelection
            selectedTextColor: OstrelThemeColors.textStrong
            selectByMouse: true
            cursorDelegate: cursor
            background: Item { implicitHeight: metrics.height + 4 }
            onTextChanged: field.text = text
            // The edit signal can come before the text's own: the field's text is set first.
            onTextEdited: {
                field.text = text;
                field.textEdited();
            }
            onAccepted: field.accepted()
        }
    }

    Component {
        id: areaEditor
        ScrollView {
            id: scroll
            readonly property real lines: Math.max(field.minimumLines,
                                                   Math.min(field.maximumLines, area.lineCount))
            implicitHeight: lines * metrics.lineSpacing + area.topPadding + area.bottomPadding
            focus: true
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            TextArea {
                id: area
                objectName: "fieldInput"
                focus: true
                text: field.text
                placeholderText: field.hintText
                placeholderTextColor: OstrelThemeColors.textFaint
                readOnly: field.readOnly
                inputMethodHints: field.inputMethodHints
                wrapMode: TextEdit.Wrap
                padding: 0
                font.pixelSize: field.fontPixelSize
                font.family: metrics.font.family
                color: OstrelThemeColors.textStrong
                selectionColor: OstrelThemeColors.theme.textSelection
                selectedTextColor: OstrelThemeColors.textStrong
                selectByMouse: true
                cursorDelegate: cursor
                background: null
                Keys.onTabPressed: (event) => field.focusNeighbour(true)
                Keys.onBacktabPressed: (event) => field.focusNeighbour(false)
                // A change that did not come from the field's own text is the user's edit.
                onTextChanged: {
                    if (length > field.maximumLength) {
                        remove(field.maximumLength, length);
                        return;
                    }
                    if (text === field.text)
                        return;
                    field.text = text;
                    field.textEdited();
                }
            }
        }
    }
}
