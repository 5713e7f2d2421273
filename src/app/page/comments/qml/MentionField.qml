import QtQuick
import QtQuick.Controls
import Ostrel.App

// The comment input: a growing multi-line field that offers the members after an "@", marks
// their mentions in the accent colour, sends on Enter and leaves Shift+Enter a line break. The
// host gives a new field (not a new text) when it wants the input to show another text.
Item {
    id: field

    property string initialText
    // MentionCandidate values, in the order offered.
    property var members: []
    property bool autofocus: false
    readonly property alias text: area.text
    readonly property alias controller: controller

    // Every change of the text.
    signal edited(string text)
    // Enter without the picker: the text with its mentions turned into member links.
    signal enterPressed(string text)

    // The picker floats above the field, over what lies there.
    implicitHeight: input.height

    MentionController {
        id: controller
        document: area.textDocument
        members: field.members
        onEdited: (text) => field.edited(text)
        onEnterPressed: (text) => field.enterPressed(text)
        onReplaceRequested: (start, end, text) => {
            area.remove(start, end);
            area.insert(start, text);
            area.cursorPosition = start + text.length;
        }
        onSelectedChanged: pickerList.positionViewAtIndex(controller.selected, ListView.Contain)
    }

    function caret() {
        return area.selectionStart !== area.selectionEnd ? -1 : area.cursorPosition;
    }

    Rectangle {
        id: picker
        objectName: "mentionPicker"
        visible: controller.pickerShown
        z: 1
        x: 2
        y: -height - 4
        width: parent.width - 10
        height: Math.min(180, pickerList.contentHeight + 8)
        radius: 12
        color: OstrelThemeColors.cardSurface
        border.width: 1
        border.color: OstrelThemeColors.lineColor

        ListView {
            id: pickerList
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: 4
            clip: true
            model: controller.candidates
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: "mentionRow"
                width: pickerList.width
                height: rowText.implicitHeight + 16
                color: index === controller.selected ? OstrelThemeColors.theme.highlight : "transparent"

                Text {
                    x: 12
                    width: 22
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.bot ? "🤖" : ""
                    font.pixelSize: 14
                }
                Text {
                    id: rowText
                    x: 34
                    width: parent.width - 46
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.insertName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: OstrelThemeColors.textBody
                    font.pixelSize: 14
                }
                TapHandler {
                    onTapped: controller.insert(index)
                }
            }
        }
    }

    ScrollView {
        id: input
        width: parent.width
        height: Math.min(132, area.implicitHeight)
        clip: true

        TextArea {
            id: area
            objectName: "mentionInput"
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            placeholderText: AppLocalizations.ru ? "Добавить комментарий..." : "Add a comment..."
            placeholderTextColor: OstrelThemeColors.textTertiary
            color: OstrelThemeColors.textBody
            selectionColor: OstrelThemeColors.theme.textSelection
            selectedTextColor: color
            font.pixelSize: 14
            leftPadding: 2
            topPadding: 14
            rightPadding: 8
            bottomPadding: 14
            background: null
            cursorDelegate: Rectangle {
                width: 1.5
                color: OstrelThemeColors.accent
                visible: area.cursorVisible
            }

            onTextChanged: controller.sync(area.text, field.caret())
            onCursorPositionChanged: controller.sync(area.text, field.caret())
            onSelectedTextChanged: controller.sync(area.text, field.caret())

            Keys.onPressed: (event) => {
                if (!event.isAutoRepeat && controller.key(event.key, event.modifiers))
                    event.accepted = true;
            }
            // Tab and Shift+Tab go on to the next or previous control instead of typing a tab.
            Keys.onTabPressed: (event) => field.focusNeighbour(true)
            Keys.onBacktabPressed: (event) => field.focusNeighbour(false)
        }
    }

    function focusNeighbour(forward) {
        const next = area.nextItemInFocusChain(forward);
        if (next && next !== area)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
    }

    Component.onCompleted: {
        area.text = field.initialText;
        area.cursorPosition = area.length;
        controller.sync(area.text, field.caret());
        if (field.autofocus)
            area.forceActiveFocus();
    }
}
