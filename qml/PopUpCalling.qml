import QtQuick 2.15
import CMyKorvan 1.0
import "MyHelpers.js" as My

// An outgoing call: starts it (once the front is connected), plays the wait
// tone, shows the progress and retries failed calls when asked to.
PopUp {
    id: callingPopUp

    property string callee: ""
    property bool retry: false
    property string progressText: qsTr("Searching for %1...").arg(My.escapeTags(callee))
    property int retryCountdown: 0
    property bool callStarted: false

    function startCall() {
        callStarted = true
        MyKorvan.slot_start_call(callee)
    }

    caption: qsTr("Calling %1").arg(callee)
    body: progressText + (retryTimer.running
                          ? "\n\n" + qsTr("Automatically retry in %1 seconds...").arg(retryCountdown) : "")
    buttonText1: qsTr("Cancel")
    visible: MyKorvan !== null && MyKorvan.isConnected

    onAccepted: MyKorvan.slot_cancel_call(callee)
    // From outside (a newer call): cancel, but stay until the front ends it.
    onRejected: MyKorvan.slot_cancel_call(callee)

    Component.onCompleted: {
        if (topLevel.callingPopUp)
            topLevel.callingPopUp.rejected()
        topLevel.callingPopUp = callingPopUp
        if (MyKorvan.isConnected)
            startCall()
    }
    Component.onDestruction: {
        if (topLevel.callingPopUp === callingPopUp)
            topLevel.callingPopUp = null
    }

    Connections {
        target: MyKorvan
        function onIsConnectedChanged(state) {
            if (state && !callingPopUp.callStarted)
                callingPopUp.startCall()
        }
        function onCallCreated(callee) {
            callingPopUp.progressText = qsTr("Calling %1...").arg(My.escapeTags(callingPopUp.callee))
        }
        function onCallCreationEnded() {
            callingPopUp.close()
        }
        function onCallFailed(participant_name, reason, err_text) {
            if (!callingPopUp.retry || reason === CMyKorvan.REJECT_REASON_CALL_REJECTED
                    || reason === CMyKorvan.REJECT_REASON_CALL_CANCELED) {
                topLevel.loadView("PopUp.qml", {"caption": participant_name, "body": My.escapeTags(err_text)})
                callingPopUp.close()
            } else {
                callingPopUp.progressText = My.escapeTags(err_text)
                retryTimer.restart()
            }
        }
    }

    Timer {
        id: waitTone
        objectName: "waitToneTimer"
        interval: 3000
        repeat: true
        running: !retryTimer.running
        onTriggered: MyKorvan.slot_playSound("wait.wav")
    }

    Timer {
        id: retryTimer
        objectName: "retryTimer"
        interval: 30000
        onRunningChanged: if (running) countdown.restart()
        onTriggered: {
            callingPopUp.progressText = qsTr("Searching for %1...").arg(My.escapeTags(callingPopUp.callee))
            MyKorvan.slot_start_call(callingPopUp.callee)
        }
    }

    NumberAnimation {
        id: countdown
        target: callingPopUp
        property: "retryCountdown"
        from: 30
        to: 0
        duration: retryTimer.interval
    }
}
