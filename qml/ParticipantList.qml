import QtQuick 2.15
import "Style.js" as Style
import "MyHelpers.js" as My

// The members of the running conference with their media states; moderators
// (role level above 3) select rows to kick members off and to switch their
// camera and microphone.
FoldableList {
    id: participantList

    readonly property int stateMute: 0
    readonly property int stateHand: 1
    readonly property int stateSend: 2

    property int selectedNum: -1
    // Without a camera the own video shows as off, whatever its state says.
    readonly property bool cameraMissing: typeof VideoIn !== "undefined" && VideoIn !== null
                                          && VideoIn.captureDevices.length === 0

    title: qsTr("Participants")
    model: ParticipantListModel

    function toggleSelection(num) {
        if (moderator > 3 || MyKorvan.isShare)
            selectedNum = selectedNum === num ? -1 : num
        else
            selectedNum = -1
    }

    // The own row toggles the own stream; another row asks that member to
    // start or stop.
    function avClicked(num, video, avState) {
        if (num === 0) {
            if (video)
                MyKorvan.slot_sendVideo(avState === stateMute)
            else
                MyKorvan.slot_sendAudio(avState === stateMute)
        } else if (video) {
            MyKorvan.slot_remoteVideo(num, avState !== stateSend)
        } else {
            MyKorvan.slot_remoteAudio(num, avState !== stateSend)
        }
    }

    function hangupClicked(num) {
        if (num === 0)
            MyKorvan.slot_hangup()
        else
            MyKorvan.slot_kickoff(selectedNum)
        selectedNum = -1
    }

    Connections {
        target: MyKorvan
        function onIsShareStateChanged(state) {
            if (state)
                return
            var rows = ParticipantListModel ? ParticipantListModel.rowCount() : 0
            for (var i = 0; i < rows; ++i)
                MyKorvan.slot_disableAppCtrl(ParticipantListModel.data(ParticipantListModel.index(i, 0), 260))
        }
    }

    titleContent: Component {
        Row {
            height: 32 * SCREEN_SCALE
            layoutDirection: Qt.RightToLeft
            spacing: 14 * SCREEN_SCALE

            InlineListIcon {
                id: lockButton
                objectName: "lockButton"
                visible: width > 0 // hidden ones take no spacing
                height: parent.height - 10 * SCREEN_SCALE
                width: (MyKorvan.isLocked ? 18 : 26) * SCREEN_SCALE
                show: moderator > 3
                source: MyKorvan.isLocked ? "svg/lock.svg" : "svg/unlock.svg"
                toolTip: qsTr("lock the conference")
                mouse.onClicked: MyKorvan.slot_lock()
            }
            InlineListIcon {
                id: recordButton
                objectName: "recordButton"
                visible: width > 0
                property bool isRecord: false
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: enabledRecord === true
                source: isRecord ? "svg/record_stop.svg" : "svg/record.svg"
                toolTip: qsTr("record the conference")
                mouse.onClicked: {
                    isRecord = !isRecord
                    MyKorvan.slot_record(isRecord)
                    if (!isRecord)
                        topLevel.loadView("PopUpRecord.qml", {})
                }
            }
            InlineListIcon {
                id: inviteButton
                objectName: "inviteButton"
                visible: width > 0
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: !QMLManager.isLight && moderator > 3
                source: "svg/letter_open.svg"
                toolTip: qsTr("send invitation")
                mouse.onClicked: topLevel.loadView("PopUp.qml", {
                    "caption": qsTr("Send Invitation to your Brevonix"),
                    "body": qsTr("Click Mail to open your favorite mail app\nto send a mail with an invitation link.")
                            + "\n" + qsTr("Click Clipboard to copy the invitation link\nto the clipboard."),
                    "buttonText1": qsTr("Mail"),
                    "buttonText2": qsTr("Clipboard")
                }, {
                    "accepted": function() { MyKorvan.slot_emailInvite(true) },
                    "rejected": function() { MyKorvan.slot_emailInvite(false) }
                })
            }
        }
    }

    delegate: FoldableListEntry {
        id: entry
        objectName: "participant_" + num

        readonly property bool isOwn: num === 0
        readonly property bool isSip: name.indexOf("sip:") >= 0
        readonly property string displayName: name.lastIndexOf("/") >= 0 ? name.substring(0, name.lastIndexOf("/")) : name
        readonly property string email: name.indexOf("/") >= 0 ? name.substring(name.indexOf("/") + 1) : ""
        readonly property bool strongIcons: moderator > 3 || isOwn

        width: ListView.view ? ListView.view.width : 0
        implicitHeight: 41 * SCREEN_SCALE
        isSelected: participantList.selectedNum === num
        state: isSelected ? "selected" : ""
        // An icon's click also reaches the row below it; the icon took it.
        property bool iconTook: false

        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (entry.iconTook)
                    entry.iconTook = false
                else
                    participantList.toggleSelection(num)
            }
        }

        MyGlow {
            anchors.fill: nameColumn
            source: "png/glow_round_small2.png"
            // the small row glow (64 by 32) hugs its item
            glowSize: 4 * SCREEN_SCALE
            border { left: 24; right: 24; top: 12; bottom: 12 }
            isActive: isSpeaking
        }

        Column {
            id: nameColumn
            anchors.left: parent.left
            anchors.leftMargin: 5 * SCREEN_SCALE
            anchors.right: icons.left
            anchors.rightMargin: 4 * SCREEN_SCALE
            anchors.verticalCenter: parent.verticalCenter
            MyText {
                objectName: "nameText"
                width: parent.width
                text: My.escapeTags(entry.displayName)
                textFormat: Text.RichText
                elide: Text.ElideRight
                // Rich text cannot be elided: a long name is cut at the icons.
                // A clip of its own keeps the row's drawing from being merged
                // with the other rows', so only a name that overflows has one.
                clip: implicitWidth > width
                font.pixelSize: 14 * SCREEN_SCALE
                color: Style.titleTextColor
            }
            MyText {
                objectName: "emailText"
                width: parent.width
                text: entry.email
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 10 * SCREEN_SCALE
                color: Style.lightTextColor
            }
        }

        Row {
            id: icons
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom

            InlineListIcon {
                objectName: "memberHangupIcon"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: entry.isSelected && moderator > 3
                source: "svg/hangup.svg"
                toolTip: qsTr("kick off participant")
                mouse.onClicked: {
                    entry.iconTook = true
                    participantList.hangupClicked(num)
                }
            }
            InlineListIcon {
                objectName: "qualityIcon"
                height: 13 * SCREEN_SCALE
                width: 20 * SCREEN_SCALE
                fillMode: Image.PreserveAspectFit
                show: !entry.isSip && !(entry.isSelected && moderator > 3)
                source: "svg/quality_" + quality + ".svg"
            }
            InlineListIcon {
                objectName: "memberAppCtrlIcon"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: appCtrlState || (entry.isSelected && moderator > 0 && !entry.isOwn
                                       && MyKorvan.inCall && MyKorvan.isShare)
                source: appCtrlState ? "svg/allow_control_orange.svg" : "svg/allow_control_darkgrey.svg"
                toolTip: appCtrlState ? qsTr("withdraw share control") : qsTr("give share control")
                mouse.onClicked: {
                    entry.iconTook = true
                    if (appCtrlState)
                        MyKorvan.slot_disableAppCtrl(num)
                    else
                        MyKorvan.slot_enableAppCtrl(num)
                }
            }
            Repeater {
                // camera first, then microphone
                model: [true, false]
                delegate: InlineListIcon {
                    readonly property bool video: modelData
                    readonly property int avState: video ? videoState : audioState
                    readonly property int shownState: video && entry.isOwn && participantList.cameraMissing
                                                      ? participantList.stateMute : avState
                    objectName: video ? "memberVideoMuteIcon" : "memberAudioMuteIcon"
                    height: icons.height - 10 * SCREEN_SCALE
                    width: height
                    show: !entry.isSip && !(entry.isOwn && moderator < 0)
                    source: video ? "svg/camera_darkgrey.svg" : "svg/microphone_darkgrey.svg"
                    opacity: entry.strongIcons ? (entry.isSelected ? 1 : 0.6) : (entry.isSelected ? 0.4 : 0.3)
                    toolTip: avState === participantList.stateMute ? (video ? qsTr("send video") : qsTr("send audio"))
                                                                   : (video ? qsTr("mute video") : qsTr("mute audio"))
                    mouse.onClicked: {
                        entry.iconTook = true
                        participantList.avClicked(num, video, avState)
                    }

                    MyImage {
                        objectName: "stateBadge"
                        readonly property real share: shownState === participantList.stateHand ? 0.7 : 0.6
                        visible: shownState !== participantList.stateSend
                        source: shownState === participantList.stateHand ? "svg/hand1_w_border.svg" : "svg/off.svg"
                        width: parent.width * share
                        height: parent.height * share
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                    }
                }
            }
        }
    }
}
