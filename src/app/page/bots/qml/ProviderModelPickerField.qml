import QtQuick
import QtQuick.Controls
import Ostrel.App

// The provider and model choice of one runner, drawn from its picker: the provider drop-down,
// then the red incompatibility line or the model chooser that fits the choice.
Column {
    id: root

    property ProviderModelPicker picker: ProviderModelPicker {}

    // A combo box resets its index when its list changes: the picker's index is put back after
    // each change.
    function showIndexes() {
        providerBox.currentIndex = picker.providerIndex;
        modelBox.currentIndex = picker.modelIndex;
    }

    spacing: 8
    Component.onCompleted: {
        showIndexes();
        picker.start();
    }

    Connections {
        target: root.picker
        function onStateChanged() { root.showIndexes(); }
    }

    AppComboBox {
        id: providerBox
        objectName: "pickerProvider"
        width: parent.width
        model: root.picker.providerItems
        textRole: "label"
        valueRole: "value"
        currentIndex: root.picker.providerIndex
        font.family: currentIndex > 0 ? "DejaVu Sans Mono" : Qt.application.font.family
        font.pixelSize: 12
        onActivated: root.picker.pickProvider(currentValue)
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: providerBox.width
            text: modelData.label
            font.family: modelData.mono ? "DejaVu Sans Mono" : Qt.application.font.family
            font.pixelSize: 12
            palette.text: modelData.tone === "secondary" ? OstrelThemeColors.textSecondary : OstrelThemeColors.textBody
        }
    }

    Label {
        objectName: "pickerConflict"
        visible: root.picker.form === "conflict"
        width: parent.width
        topPadding: 6
        text: root.picker.conflictText
        color: OstrelThemeColors.errorText
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    Row {
        objectName: "pickerLoading"
        visible: root.picker.form === "loading"
        spacing: 8
        topPadding: 8
        OstrelProgress { size: 14; strokeWidth: 2; anchors.verticalCenter: parent.verticalCenter }
        Label {
            text: AppLocalizations.ru ? "Проверяю…" : "Checking…"
            color: OstrelThemeColors.textTertiary
            font.pixelSize: 12
        }
    }

    Label {
        objectName: "pickerFetchError"
        visible: text !== ""
        width: parent.width
        text: root.picker.fetchErrorText
        color: "#E08A00"
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    AppComboBox {
        id: modelBox
        objectName: "pickerModels"
        visible: root.picker.form === "runnerList" || root.picker.form === "providerList"
        width: parent.width
        model: root.picker.modelItems
        textRole: "label"
        valueRole: "value"
        currentIndex: root.picker.modelIndex
        displayText: currentIndex < 0 ? "" : currentText
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 12
        onActivated: root.picker.chooseModel(currentValue)
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: modelBox.width
            text: modelData.label
            font.family: modelData.mono ? "DejaVu Sans Mono" : Qt.application.font.family
            font.pixelSize: 12
            palette.text: modelData.tone === "secondary" ? OstrelThemeColors.textSecondary
                        : modelData.tone === "tertiary" ? OstrelThemeColors.textTertiary : OstrelThemeColors.textBody
        }
    }

    MainColorField {
        objectName: "pickerModelField"
        visible: root.picker.form === "runnerField" || root.picker.form === "providerField"
        width: parent.width
        label: root.picker.fieldLabel
        text: root.picker.modelText
        monospace: true
        fontPixelSize: 13
        onTextEdited: root.picker.setModelText(text)
    }
}
