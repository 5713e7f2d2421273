import QtQuick
import QtQuick.Controls
import Ostrel.App

// The sign-in screen: the bouncing logo over the e-mail step or the code step. There is
// nothing to go back to: after an account deletion it lies over the deleted account's screens.
Page {
    id: page

    // Closed with the page.
    required property LoginHolder holder
    readonly property var loginState: holder.state
    readonly property bool ru: AppLocalizations.ru
    // The logo's three hops of falling height, 0 to 1 while they run; tests shorten them.
    property real hop: 1
    property int hopDuration: 1400

    objectName: "loginPage"
    // The step's field takes the keys as soon as the page does.
    focus: true
    padding: 0
    background: Rectangle { color: OstrelThemeColors.theme.pageBackground }

    NumberAnimation {
        id: hopAnimation
        target: page
        property: "hop"
        from: 0
        to: 1
        duration: page.hopDuration
    }

    Connections {
        target: page.holder
        property bool wasCodeStep: false
        function onStateChanged() {
            const codeStep = page.holder.state.codeStep
            if (codeStep && !wasCodeStep)
                hopAnimation.restart()
            wasCodeStep = codeStep
        }
    }

    // Back keys stop here.
    Keys.onBackPressed: (event) => { event.accepted = true }

    Flickable {
        anchors.fill: parent
        anchors.leftMargin: 30
        anchors.rightMargin: 30
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 40)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(parent.width, 360)
            anchors.centerIn: parent
            spacing: 30

            Image {
                objectName: "loginLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/Ostrel/App/images/OSTREL-logo.png"
                width: 96
                height: 96
                sourceSize: Qt.size(192, 192)
                smooth: true
                transform: Translate {
                    y: -30 * Math.abs(Math.sin(3 * Math.PI * page.hop)) * (1 - page.hop)
                }
            }

            Loader {
                width: parent.width
                focus: true
                sourceComponent: page.loginState.codeStep ? codeStep : emailStep
            }
        }
    }

    Component {
        id: emailStep

        Column {
            spacing: 30

            MainColorField {
                id: emailField
                objectName: "emailField"
                width: parent.width
                label: page.ru ? "Ваш email" : "Enter your email"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                focus: true
                Component.onCompleted: {
                    text = page.loginState.email
                    forceActiveFocus()
                }
                onTextEdited: page.holder.updateEmail(text)
                onAccepted: emailSubmit.run(emailSubmit.holder)
            }

            LoadingButton {
                id: emailSubmit
                objectName: "emailSubmit"
                anchors.horizontalCenter: parent.horizontalCenter
                label: page.ru ? "Войти" : "Sign In"
                fontSize: 17
                enabled: page.loginState.canSubmit
                onRun: (button) => page.holder.submit(button)
            }
        }
    }

    Component {
        id: codeStep

        Column {
            spacing: 0

            Label {
                objectName: "codeSentTo"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: OstrelThemeColors.textBody
                font.pixelSize: 15
                text: (page.ru ? "Код отправлен на " : "The code has been sent to ") + page.loginState.email
            }

            Item { width: 1; height: 20 }

            MainColorField {
                objectName: "codeField"
                width: parent.width
                label: page.ru ? "Код из письма" : "Code from the email"
                maximumLength: 6
                validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
                inputMethodHints: Qt.ImhDigitsOnly
                focus: true
                Component.onCompleted: forceActiveFocus()
                onTextEdited: page.holder.updateCode(text)
                onAccepted: codeSubmit.run(codeSubmit.holder)
            }

            Item { width: 1; height: 30 }

            LoadingButton {
                id: codeSubmit
                objectName: "codeSubmit"
                anchors.horizontalCenter: parent.horizontalCenter
                label: page.ru ? "Войти" : "Sign In"
                fontSize: 17
                enabled: page.loginState.canSubmit
                onRun: (button) => page.holder.submit(button)
            }

            Item { width: 1; height: 12 }

            LoginTextButton {
                objectName: "resendButton"
                anchors.horizontalCenter: parent.horizontalCenter
                enabled: page.loginState.resendSeconds <= 0
                textColor: enabled ? OstrelThemeColors.accent : OstrelThemeColors.textTertiary
                text: page.loginState.resendSeconds > 0
                      ? (page.ru ? "Новый код можно запросить через " + page.loginState.resendSeconds + " с"
                                 : "You can request a new code in " + page.loginState.resendSeconds + " s")
                      : (page.ru ? "Отправить код повторно" : "Send the code again")
                onClicked: page.holder.resend()
            }

            LoginTextButton {
                objectName: "changeEmailButton"
                anchors.horizontalCenter: parent.horizontalCenter
                textColor: OstrelThemeColors.textStrong
                text: page.ru ? "Изменить email" : "Change email"
                onClicked: page.holder.backToEmail()
            }
        }
    }

    Component.onDestruction: holder.close()
}
