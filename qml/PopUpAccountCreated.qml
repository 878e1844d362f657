import QtQuick 2.15

PopUp {
    caption: qsTr("Account created")
    body: qsTr("Your account was created.\nPlease activate it with the link in the e-mail we have sent you, then log in.")
    buttonText1: qsTr("Login")

    onAccepted: Settings.startLogin()
}
