import QtQuick 2.15
import "MyHelpers.js" as My

// A contact-list request: the answer goes to the directory, then the front
// refreshes the contact; the pop-up stays (hidden) until the answer is sent.
PopUp {
    id: buddyAdd

    property string buddy_email: ""
    property string buddy_name: ""
    property string buddy_company: ""
    property string buddy_country: ""
    property bool answered: false

    function answer(operation) {
        if (answered)
            return
        answered = true
        var request = new XMLHttpRequest()
        request.onreadystatechange = function() {
            if (request.readyState === XMLHttpRequest.DONE) {
                MyKorvan.slot_sendRefresh(buddy_name + "/" + buddy_email, true)
                buddyAdd.destroy()
            }
        }
        request.open("GET", Settings.databaseURL + operation + "?teilnehmer_mail="
                     + encodeURIComponent(Settings.user_mail) + "&buddy_mail=" + encodeURIComponent(buddy_email))
        request.send()
    }

    objectName: "popUpBuddyAdd"
    shouldClose: false
    caption: qsTr("Accept this contact list request?")
    body: qsTr("Email:") + "\t" + My.escapeTags(buddy_email) + "\n" + qsTr("Name:") + "\t" + My.escapeTags(buddy_name)
          + "\n" + qsTr("Company:") + "\t" + My.escapeTags(buddy_company) + "\n" + qsTr("Country:") + "\t"
          + My.escapeTags(buddy_country)
    buttonText1: qsTr("Accept")
    buttonText2: qsTr("Reject")

    onAccepted: answer("buddylist_save.php")
    onRejected: answer("buddylist_delete.php")
}
