import QtQuick 2.15
import "Style.js" as Style

// Registers a new account; in light mode (a session started from a web link
// without login) it asks only for the name the user enters the conference
// with.
PopUpBase {
    id: popUpCreateAccount
    objectName: "popUpCreateAccount"

    // The name field's text.
    property string name: ""
    readonly property bool light: QMLManager.isLight
    readonly property bool canApply: light
                                     ? nameField.text.trim() !== ""
                                     : emailField.text.trim() !== "" && passwordField.text.trim() !== ""
                                       && nameField.text.trim() !== ""
    property bool applied: false

    caption: light ? qsTr("Please enter your name") : qsTr("Please enter the data of your new account")
    allowCancel: !light
    contentItem: content
    preferredWidth: 512 * SCREEN_SCALE
    minWidth: applyButton.width + (cancelButton.visible ? cancelButton.width : 0) + 68 * SCREEN_SCALE

    function apply() {
        if (applied || !canApply)
            return
        applied = true
        console.log("new settings")
        var newName = nameField.text.trim()
        if (light) {
            QMLManager.connectToServer(newName + "/" + Settings.randomUuid)
        } else {
            var mail = emailField.text.trim()
            var pass = passwordField.text.trim()
            if (mail !== Settings.user_login)
                Settings.user_login = mail
            if (pass !== Settings.password)
                Settings.password = pass
            Settings.slot_loginCreated(newName)
            Settings.save()
        }
        close()
    }

    onAccepted: apply()
    property bool leaving: false
    // Only reachable outside light mode: back to the login data.
    onRejected: {
        if (leaving)
            return
        leaving = true
        topLevel.loadView("PopUpLogin.qml", { "showRegister": true })
    }
    onClosing: Qt.inputMethod.hide()

    Component.onCompleted: {
        emailField.text = Settings.user_login
        nameField.text = name
        // After the frame has taken the focus for itself; the field's text
        // input (not its frame) must hold the focus to take the typing.
        Qt.callLater(function () { (light ? nameField : emailField).input.forceActiveFocus() })
    }

    Item {
        id: content
        width: parent.width
        height: column.height + 40 * SCREEN_SCALE

        Column {
            id: column
            y: 20 * SCREEN_SCALE
            x: popUpCreateAccount.width > 400 * SCREEN_SCALE
               ? 52 * SCREEN_SCALE
               : Math.max(popUpCreateAccount.width - 252 * SCREEN_SCALE, 48 * SCREEN_SCALE) / 2
            width: parent.width - 2 * x
            spacing: 16 * SCREEN_SCALE

            LineInput {
                id: emailField
                objectName: "emailField"
                visible: !popUpCreateAccount.light
                width: parent.width
                description: qsTr("Your Email Address:")
                defaultText: qsTr("Type your email here...")
                input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                Keys.onTabPressed: passwordField.input.forceActiveFocus()
                Keys.onBacktabPressed: nameField.input.forceActiveFocus()
                onTriggered: popUpCreateAccount.apply()
                onCanceled: if (popUpCreateAccount.allowCancel) popUpCreateAccount.rejected()
            }

            LineInput {
                id: passwordField
                objectName: "passwordField"
                visible: !popUpCreateAccount.light
                width: parent.width
                description: qsTr("Your Password:")
                defaultText: qsTr("Type your password here...")
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                Keys.onTabPressed: nameField.input.forceActiveFocus()
                Keys.onBacktabPressed: emailField.input.forceActiveFocus()
                onTriggered: popUpCreateAccount.apply()
                onCanceled: if (popUpCreateAccount.allowCancel) popUpCreateAccount.rejected()
            }

            LineInput {
                id: nameField
                objectName: "nameField"
                width: parent.width
                description: qsTr("Your Name:")
                defaultText: qsTr("Type your Name here...")
                Keys.onTabPressed: (popUpCreateAccount.light ? nameField.input : emailField.input).forceActiveFocus()
                Keys.onBacktabPressed: (popUpCreateAccount.light ? nameField.input : passwordField.input).forceActiveFocus()
                onTriggered: popUpCreateAccount.apply()
                onCanceled: if (popUpCreateAccount.allowCancel) popUpCreateAccount.rejected()
            }

            Item {
                width: parent.width
                height: applyButton.height + 4 * SCREEN_SCALE

                RoundedButton {
                    id: applyButton
                    objectName: "applyButton"
                    text: qsTr("Apply")
                    enabled: popUpCreateAccount.canApply
                    anchors.verticalCenter: parent.verticalCenter
                    x: cancelButton.visible ? 0 : (parent.width - width) / 2
                    onClicked: popUpCreateAccount.apply()
                }

                RoundedButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    text: qsTr("Cancel")
                    visible: popUpCreateAccount.allowCancel
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    onClicked: popUpCreateAccount.rejected()
                }
            }
        }
    }
}
