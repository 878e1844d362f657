import QtQuick 2.15
import QtQuick.Dialogs 1.3
import "Style.js" as Style
import "MyHelpers.js" as My

// The conference's chat: the message log with an unread line, and the input
// area that writes to the whole conference or to one participant or contact.
FoldableList {
    id: chatWindow

    // Chat target; both empty: the whole conference.
    property string toName: ""
    property string toEmail: ""
    property int unreadMarkerAt: -1
    // name + "/" + e-mail, split at the last "/"
    property var nameRegExp: /(^.*)\/(.*)/
    property bool wasAtEnd: true

    signal messageReceived(var message)
    signal messageSent()
    signal updateToText()
    signal updateTimestamps()

    title: qsTr("Chat")
    model: MessageLogModel

    // Roles of the message log, by number.
    readonly property var roles: ({ "from": 257, "to": 258, "text": 259, "time": 260, "direct": 261,
                                    "is_own": 262, "system_message": 263, "participant": 264 })

    function splitNameMail(nameMail) {
        var m = nameRegExp.exec(nameMail)
        return m ? { "name": m[1], "email": m[2] } : { "name": nameMail, "email": "" }
    }

    function writeTo(name, email) {
        toName = name
        toEmail = email
        updateToText()
        tools.state = "chatWindow"
        if (list.footerItem)
            list.footerItem.focusEditor()
    }

    function writeToNameMail(nameMail) {
        var t = splitNameMail(nameMail)
        writeTo(t.name, t.email)
    }

    function getChatTargets() {
        var targets = []
        var contacts = contactList.getContacts()
        if (MyKorvan.inCall) {
            var own = MyKorvan.nameMail
            var members = ParticipantListModel ? ParticipantListModel.participants : []
            var emails = {}
            for (var i = 0; i < members.length; ++i) {
                if (members[i] === own)
                    continue
                var t = splitNameMail(members[i])
                emails[t.email] = true
                targets.push({ "name": t.name, "email": t.email, "online": true, "buddyflag": true })
            }
            for (var j = 0; j < contacts.length; ++j) {
                if (!emails[contacts[j].email])
                    targets.push(contacts[j])
            }
        } else {
            targets = contacts
        }
        if (MyKorvan.allowedLightTarget) {
            var light = splitNameMail(MyKorvan.allowedLightTarget)
            targets.push({ "name": light.name, "email": light.email, "online": true, "buddyflag": true })
        }
        return targets
    }

    function findTarget(name, email) {
        var targets = getChatTargets()
        for (var i = 0; i < targets.length; ++i) {
            if (targets[i].email === email && targets[i].name === name)
                return targets[i]
        }
        return undefined
    }

    function isOnline(value) {
        return !!value && Number(value) !== 0
    }

    function isChatTargetAvailable() {
        var t = findTarget(toName, toEmail)
        return t === undefined ? undefined : t.online
    }

    function clearUnavailableTarget() {
        if ((toName.length > 0 || toEmail.length > 0) && !isOnline(isChatTargetAvailable())) {
            toName = ""
            toEmail = ""
            updateToText()
        }
    }

    function currentTarget() {
        return toName.length > 0 && toEmail.length > 0 ? toName + "/" + toEmail : toEmail
    }

    function sendMessageOrFile(type, text) {
        MessageLogModel.unreadMessages = 0
        var target = currentTarget()
        if (target.length === 0 && !MyKorvan.inCall)
            return
        if (target.length > 0) {
            var found = findTarget(toName, toEmail)
            if (found !== undefined && !isOnline(found.online)) {
                topLevel.loadView("PopUp.qml", {
                    "caption": qsTr("User Offline"),
                    "body": qsTr("The user %1 is not online").arg(My.escapeTags(toName + "/" + toEmail))
                })
                return
            }
            if (found === undefined) {
                topLevel.loadView("PopUp.qml", {
                    "caption": qsTr("Not found"),
                    "body": qsTr("Could not find %1").arg(My.escapeTags(toName + "/" + toEmail)) + "\n"
                            + (MyKorvan.inCall ? qsTr("The user is not in your contact list or the current conference.")
                                               : qsTr("The user is not in your contact list."))
                })
                return
            }
        }
        if (type === "message") {
            var message = String(text === undefined ? "" : text).trim()
            if (message.length > 0)
                MyKorvan.send_chat_message(target, message)
            messageSent()
        } else {
            fileDialog.target = target
            fileDialog.open()
        }
    }

    function fileChosen(target, fileUrls) {
        console.log("You chose: " + fileUrls + " to: " + target)
        MyKorvan.slot_send_file(target, fileUrls[0])
    }

    function askForFile() {
        var name = toName.length > 0 ? toName : toEmail
        if (name.length === 0)
            name = qsTr("all participants in the conference")
        topLevel.loadView("PopUp.qml", {
            "caption": qsTr("File Transfer"),
            "body": qsTr("Do you want to tranfer a file to %1?").arg(My.escapeTags(name)),
            "buttonText1": qsTr("Select File"),
            "buttonText2": qsTr("Cancel")
        }, {
            "accepted": function() { sendMessageOrFile("file") }
        })
    }

    function readToEnd() {
        MessageLogModel.unreadMessages = 0
        unreadMarkerAt = -1
    }

    function escapedHtml(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
    }

    // The time of day, with the date once the message is not from today.
    function formatStamp(time) {
        return My.isToday(time) ? Qt.formatTime(time) : Qt.formatDateTime(time)
    }

    function rowValue(row, role) {
        return MessageLogModel.data(MessageLogModel.index(row, 0), roles[role])
    }

    onShowChanged: {
        if (show) {
            MessageLogModel.unreadMessages = 0
            if (!contactList.reloadContacts(true))
                clearUnavailableTarget()
            updateToText()
            updateTimestamps()
            openTimer.restart()
        } else if (list.atYEnd) {
            readToEnd()
        }
    }

    Component.onCompleted: list.snapMode = ListView.NoSnap

    Timer {
        id: openTimer
        interval: 200
        onTriggered: {
            chatWindow.positionViewAtEnd()
            chatWindow.wasAtEnd = true
            if (chatWindow.unreadMarkerAt >= 0)
                chatWindow.list.positionViewAtIndex(chatWindow.unreadMarkerAt, ListView.Contain)
        }
    }

    Timer {
        interval: 60000
        repeat: true
        running: true
        onTriggered: chatWindow.updateTimestamps()
    }

    Connections {
        target: MessageLogModel
        function onRowsInserted(parent, first, last) {
            if (MessageLogModel.unreadMessages === 0)
                chatWindow.unreadMarkerAt = first
            for (var row = first; row <= last; ++row) {
                var message = {}
                for (var role in chatWindow.roles)
                    message[role] = chatWindow.rowValue(row, role)
                chatWindow.messageReceived(message)
            }
            if (chatWindow.wasAtEnd && !chatWindow.list.moving)
                Qt.callLater(chatWindow.positionViewAtEnd)
        }
    }

    Connections {
        target: chatWindow.list
        function onMovementEnded() {
            chatWindow.wasAtEnd = chatWindow.list.atYEnd
            if (chatWindow.wasAtEnd && chatWindow.show)
                chatWindow.readToEnd()
        }
    }

    Connections {
        target: contactList
        function onContactListUpdated() {
            if (chatWindow.show)
                chatWindow.clearUnavailableTarget()
        }
    }

    onMessageReceived: updateTimestamps()

    FileDialog {
        id: fileDialog
        property string target: ""
        title: qsTr("Choose a file to send")
        onAccepted: chatWindow.fileChosen(target, fileUrls)
        onRejected: console.log("FileDialog Canceled")
    }

    titleContent: Component {
        Row {
            height: 32 * SCREEN_SCALE
            layoutDirection: Qt.RightToLeft
            InlineListIcon {
                objectName: "chatFileTransButton"
                height: parent.height - 10 * SCREEN_SCALE
                width: height
                show: MyKorvan.inCall && TouchUi !== true && moderator > 0
                source: "svg/share.svg"
                toolTip: qsTr("transfer file")
                mouse.onClicked: chatWindow.askForFile()
            }
        }
    }

    delegate: Item {
        id: row
        width: ListView.view ? ListView.view.width : 0
        height: content.height + 12 * SCREEN_SCALE

        Loader {
            id: content
            x: 10 * SCREEN_SCALE
            y: 5 * SCREEN_SCALE
            width: parent.width - 20 * SCREEN_SCALE
            source: model.system_message ? "SystemMessageContent.qml" : "ChatMessageContent.qml"
        }

        Rectangle {
            objectName: "unreadMarker"
            anchors.top: parent.top
            width: parent.width
            height: SCREEN_SCALE
            color: Style.titleTextColor
            opacity: index === chatWindow.unreadMarkerAt ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }

    footer: ChatInputArea {
        width: ListView.view ? ListView.view.width : 0
    }

    // Unread messages below the visible part: a glow at the bottom edge.
    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 10 * SCREEN_SCALE
        visible: chatWindow.show

        MyGlow {
            anchors.fill: parent
            source: "png/glow_round_small2.png"
            // the small row glow (64 by 32) hugs its item
            glowSize: 4 * SCREEN_SCALE
            border { left: 24; right: 24; top: 12; bottom: 12 }
            isActive: !chatWindow.list.atYEnd && MessageLogModel.unreadMessages > 0
        }
        MouseArea {
            anchors.fill: parent
            enabled: !chatWindow.list.atYEnd && MessageLogModel.unreadMessages > 0
            onClicked: {
                MessageLogModel.unreadMessages = 0
                chatWindow.positionViewAtEnd()
            }
        }
    }
}
