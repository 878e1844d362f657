import QtQuick 2.12

// The floating panels of the conference view; at most one is open, named by
// the state.
Item {
    id: tools

    property alias participantList: participantList
    property alias contactList: contactList
    property alias chatWindow: chatWindow
    property alias dialPad: dialPad
    property alias appList: appList

    function hideToolTip() {
        var top = tools
        while (top.parent)
            top = top.parent
        if (top.toolTip)
            top.toolTip.deactivate()
    }

    onStateChanged: hideToolTip()

    states: [
        // Entered by itself while a call lasts, unless another panel was chosen.
        State { name: "participantList"; when: MyKorvan.inCall },
        State { name: "contactList" },
        State { name: "chatWindow" },
        State { name: "dialPad" },
        State { name: "appList" }
    ]

    Connections {
        target: MyKorvan
        function onIsSipStateChanged() {
            if (tools.state === "dialPad")
                tools.state = ""
        }
    }

    Binding {
        target: buttonColumn.conferenceButton
        property: "memberCount"
        value: participantList.count
    }

    ParticipantList {
        id: participantList
        refButton: buttonColumn.conferenceButton
        show: tools.state === "participantList"
    }
    ContactList {
        id: contactList
        objectName: "contactList"
        refButton: buttonColumn.contactsButton
        show: tools.state === "contactList"
    }
    ChatWindow {
        id: chatWindow
        refButton: buttonColumn.chatButton
        show: tools.state === "chatWindow"
    }
    DialPad {
        id: dialPad
        refButton: buttonColumn.dialpadButton
        show: tools.state === "dialPad"
    }
    AppShareList {
        id: appList
        refButton: buttonColumn.appShareButton
        show: tools.state === "appList"
    }
}
