import QtQuick 2.15
import "Style.js" as Style

// Login data: e-mail address, password and directory URL, written into the
// settings object, which logs in with them.
PopUpBase {
    id: popUpLogin
    objectName: "popUpLogin"

    // Offer the registration line under the buttons.
    property bool showRegister: false
    // Opened after a failed login or without login data it cannot be
    // dismissed; the settings dialog opens it cancellable.
    allowCancel: false

    readonly property real sideMargin: width > 400 * SCREEN_SCALE
                                       ? 52 * SCREEN_SCALE
                                       : Math.max(width - 252 * SCREEN_SCALE, 48 * SCREEN_SCALE) / 2
    readonly property bool canApply: emailField.text !== "" && passwordField.text !== ""
    property bool applied: false

    caption: qsTr("Login Data")
    contentItem: content
    preferredWidth: 512 * SCREEN_SCALE
    minWidth: applyButton.width + (cancelButton.visible ? cancelButton.width : 0) + 68 * SCREEN_SCALE

    function newSettings() {
        if (applied || emailField.text === "" || passwordField.text === "")
            return
        applied = true
        if (emailField.text !== Settings.user_login)
            Settings.user_login = emailField.text
        if (passwordField.text !== Settings.password)
            Settings.password = passwordField.text
        if (urlField.text === "")
            urlField.text = defaultDB_URL
        if (urlField.text !== Settings.databaseURL)
            Settings.databaseURL = urlField.text
        Settings.slot_loginChanged()
        Settings.save()
        close()
    }

    function cancelFromField() {
        if (allowCancel)
            rejected()
    }

    onAccepted: newSettings()
    onClosing: Qt.inputMethod.hide()

    Connections {
        target: QMLManager
        function onIsLightChanged() { popUpLogin.close() }
    }

    Component.onCompleted: {
        emailField.text = Settings.user_login
        passwordField.text = Settings.password
        urlField.text = Settings.databaseURL
        // After the frame has taken the focus for itself; the field's text
        // input (not its frame) must hold the focus to take the typing.
        Qt.callLater(function () { emailField.input.forceActiveFocus() })
    }

    Item {
        id: content
        width: parent.width
        height: column.height + 40 * SCREEN_SCALE

        Column {
            id: column
            y: 20 * SCREEN_SCALE
            x: popUpLogin.sideMargin
            width: parent.width - 2 * popUpLogin.sideMargin
            spacing: 16 * SCREEN_SCALE

            MyText {
                text: qsTr("User Configuration")
                font.pixelSize: 14 * SCREEN_SCALE
                color: Style.titleTextColor
            }

            LineInput {
                id: emailField
                objectName: "emailField"
                width: parent.width
                description: qsTr("Your Email Address:")
                defaultText: qsTr("Type your email here...")
                input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                Keys.onTabPressed: passwordField.input.forceActiveFocus()
                Keys.onBacktabPressed: urlField.input.forceActiveFocus()
                onTriggered: popUpLogin.newSettings()
                onCanceled: popUpLogin.cancelFromField()
            }

            LineInput {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                description: qsTr("Your Password:")
                defaultText: qsTr("Type your password here...")
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                Keys.onTabPressed: urlField.input.forceActiveFocus()
                Keys.onBacktabPressed: emailField.input.forceActiveFocus()
                onTriggered: popUpLogin.newSettings()
                onCanceled: popUpLogin.cancelFromField()
            }

            LineInput {
                id: urlField
                objectName: "urlField"
                width: parent.width
                description: qsTr("Database URL:")
                defaultText: defaultDB_URL + " " + qsTr("(default)")
                input.inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                Keys.onTabPressed: emailField.input.forceActiveFocus()
                Keys.onBacktabPressed: passwordField.input.forceActiveFocus()
                onTriggered: popUpLogin.newSettings()
                onCanceled: popUpLogin.cancelFromField()
            }

            Item {
                width: parent.width
                height: applyButton.height + 4 * SCREEN_SCALE

                RoundedButton {
                    id: applyButton
                    objectName: "applyButton"
                    text: qsTr("Apply")
                    enabled: popUpLogin.canApply
                    anchors.verticalCenter: parent.verticalCenter
                    x: cancelButton.visible ? 0 : (parent.width - width) / 2
                    onClicked: popUpLogin.newSettings()
                }

                RoundedButton {
                    id: cancelButton
                    objectName: "cancelButton"
                    text: qsTr("Cancel")
                    visible: popUpLogin.allowCancel
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    onClicked: popUpLogin.rejected()
                }
            }

            MyText {
                id: registerLine
                objectName: "registerLine"
                visible: popUpLogin.showRegister
                width: parent.width
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.StyledText
                font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
                color: Style.titleTextColor
                linkColor: Style.korvanBlue
                text: qsTr("You do not have an account yet? Register") + " <a href=\"register\"><b><u>"
                      + qsTr("here") + "</u></b></a>"
                onLinkActivated: popUpLogin.openRegistration()

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }
    }

    // The account is made at the directory typed here, applied or not.
    function openRegistration() {
        var url = urlField.text === "" ? defaultDB_URL : urlField.text
        if (url !== Settings.databaseURL)
            Settings.databaseURL = url
        close()
        topLevel.loadView("PopUpCreateAccount.qml", {})
    }
}
