import QtQuick 2.15
import "MyHelpers.js" as My

// An incoming call: rings every 3 s until answered or ended.
PopUp {
    id: invite

    property string caller: ""
    property int ringCount: 0

    caption: qsTr("incoming call from")
    body: My.escapeTags(caller)
    buttonText1: qsTr("Accept")
    buttonText2: qsTr("Reject")

    onAccepted: MyKorvan.slot_accept_call(caller)
    onRejected: MyKorvan.slot_reject_call(caller)

    Connections {
        target: MyKorvan
        function onCallCreationEnded() { invite.close() }
    }

    Timer {
        id: ring
        objectName: "ringTimer"
        interval: 3000
        repeat: true
        running: true
        onTriggered: {
            invite.ringCount += 1
            MyKorvan.slot_playSound("ring.wav", invite.ringCount % 2 === 1)
        }
    }
}
