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

    function openPanel() {
        var panels = [participantList, contactList, chatWindow, dialPad, appList]
        for (var i = 0; i < panels.length; ++i)
            if (panels[i].show)
                return panels[i]
        return null
    }

    // A press beside the open panel closes it and goes on to whatever lies
    // under it (a button, a tile); a press on the panel's own button is left
    // to the button, which closes it by itself.
    MouseArea {
        objectName: "panelDismissArea"
        anchors.fill: parent
        enabled: tools.state !== ""
        onPressed: {
            mouse.accepted = false
            var panel = tools.openPanel()
            var button = panel ? panel.refButton : null
            if (button && button.hitArea) {
                var p = mapToItem(button.hitArea, mouse.x, mouse.y)
                if (button.hitArea.contains(Qt.point(p.x, p.y)))
                    return
            }
            tools.state = ""
        }
    }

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
        onCloseRequested: tools.state = ""
    }
    ContactList {
        id: contactList
        objectName: "contactList"
        refButton: buttonColumn.contactsButton
        show: tools.state === "contactList"
        onCloseRequested: tools.state = ""
    }
    ChatWindow {
        id: chatWindow
        refButton: buttonColumn.chatButton
        show: tools.state === "chatWindow"
        onCloseRequested: tools.state = ""
    }
    DialPad {
        id: dialPad
        refButton: buttonColumn.dialpadButton
        show: tools.state === "dialPad"
        onCloseRequested: tools.state = ""
    }
    AppShareList {
        id: appList
        refButton: buttonColumn.appShareButton
        show: tools.state === "appList"
        onCloseRequested: tools.state = ""
    }
}
