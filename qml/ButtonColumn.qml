import QtQuick 2.12
import QtQuick.Layouts 1.12

// The column of panel buttons at the left edge (a row along the bottom in
// the portrait layout).
Item {
    id: buttonColumn

    property bool horizontalButtons: false
    property bool showExtraAvMuteButtons: false
    property real horizSpacing: 20 * SCREEN_SCALE
    property real vertSpacing: 10 * SCREEN_SCALE
    readonly property real edgeMargin: Math.floor(10 * iconScale) * SCREEN_SCALE

    property alias conferenceButton: conferenceButton
    property alias inlineAvMuteButtons: inlineAvMuteButtons
    property alias contactsButton: contactsButton
    property alias chatButton: chatButton
    property alias dialpadButton: dialpadButton
    property alias appShareButton: appShareButton
    property alias settingsButton: settingsButton

    function togglePanel(name) {
        tools.state = tools.state === name ? "" : name
    }

    z: 1
    width: 96 * iconScale * SCREEN_SCALE
    anchors.left: parent.left
    anchors.top: parent.top
    anchors.bottom: parent.bottom
    anchors.margins: edgeMargin

    states: State {
        name: "horizontalButtons"
        when: buttonColumn.horizontalButtons
        AnchorChanges {
            target: buttonColumn
            anchors.top: undefined
            anchors.right: buttonColumn.parent.right
        }
        PropertyChanges {
            target: buttonColumn
            width: undefined
            height: conferenceButton.height
        }
        PropertyChanges {
            target: inlineAvMuteButtons
            state: "vertical"
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: main.debugRect
        color: "transparent"
        border.color: "red"
    }

    GridLayout {
        id: layout
        anchors.fill: parent
        flow: buttonColumn.horizontalButtons ? GridLayout.LeftToRight : GridLayout.TopToBottom
        rows: buttonColumn.horizontalButtons ? 1 : 16
        columns: buttonColumn.horizontalButtons ? 16 : 1
        rowSpacing: Math.floor(buttonColumn.vertSpacing * iconScale)
        columnSpacing: Math.floor(buttonColumn.horizSpacing * iconScale)

        FloatingButton {
            id: conferenceButton
            objectName: "conferenceButton"
            property int memberCount: 0
            rowLayout: buttonColumn.horizontalButtons
            align: "center"
            imgSize: 96 * SCREEN_SCALE
            img.height: 64 * iconScale * SCREEN_SCALE
            img.source: "svg/conference.svg"
            text: qsTr("Conference")
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: buttonColumn.togglePanel("participantList")

            Rectangle {
                id: memberBadge
                objectName: "memberBadge"
                color: "#505050"
                width: Math.floor(40 * iconScale * SCREEN_SCALE)
                height: Math.floor(24 * iconScale * SCREEN_SCALE)
                anchors.left: parent.left
                anchors.top: parent.top
                opacity: conferenceButton.memberCount > 1 ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
                MyText {
                    anchors.centerIn: parent
                    color: "white"
                    font.pixelSize: Math.max(1, Math.floor(18 * iconScale * SCREEN_SCALE))
                    text: conferenceButton.memberCount
                }
            }
            MyImage {
                objectName: "recordBadge"
                source: "svg/record.svg"
                width: 32 * iconScale * SCREEN_SCALE
                height: width
                anchors.right: parent.right
                anchors.top: parent.top
                opacity: MyKorvan.isRecorded ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
            MyImage {
                objectName: "lockBadge"
                source: "svg/lock.svg"
                width: 32 * iconScale * SCREEN_SCALE
                height: width
                anchors.right: parent.right
                anchors.bottom: conferenceButton.img.bottom
                opacity: MyKorvan.isLocked ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
        }

        AVMuteButtons {
            id: inlineAvMuteButtons
            objectName: "inlineAvMuteButtons"
            visible: !buttonColumn.showExtraAvMuteButtons
            readonly property real side: 3 * iconScale * SCREEN_SCALE
            Layout.topMargin: buttonColumn.horizontalButtons ? 0 : side - layout.rowSpacing
            Layout.leftMargin: buttonColumn.horizontalButtons ? 0 : -side
            Layout.rightMargin: buttonColumn.horizontalButtons ? -layout.columnSpacing / 2 : -side
            Layout.preferredWidth: buttonColumn.horizontalButtons ? implicitWidth : buttonColumn.width + 2 * side
            Layout.preferredHeight: buttonColumn.horizontalButtons ? conferenceButton.height : implicitHeight
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
        }

        FloatingButton {
            id: contactsButton
            objectName: "contactsButton"
            rowLayout: buttonColumn.horizontalButtons
            align: "center"
            show: !QMLManager.isLight
            img.source: "svg/invitation.svg"
            text: qsTr("Contacts")
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: buttonColumn.togglePanel("contactList")
        }

        FloatingButton {
            id: chatButton
            objectName: "chatButton"
            readonly property int unread: MessageLogModel ? MessageLogModel.unreadMessages : 0
            rowLayout: buttonColumn.horizontalButtons
            align: "center"
            img.source: "svg/chat_blue.svg"
            text: qsTr("Chat") + (unread !== 0 ? " (" + unread + ")" : "")
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: buttonColumn.togglePanel("chatWindow")
        }

        FloatingButton {
            id: dialpadButton
            objectName: "dialpadButton"
            rowLayout: buttonColumn.horizontalButtons
            align: "center"
            show: !QMLManager.isLight && allowSip
            img.source: "svg/dialpad_9.svg"
            text: qsTr("Dial Pad")
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: buttonColumn.togglePanel("dialPad")
        }

        FloatingButton {
            id: appShareButton
            objectName: "appShareButton"
            rowLayout: buttonColumn.horizontalButtons
            align: "center"
            show: MyKorvan.inCall && MyKorvan.allowAppShare
            img.source: "svg/app_sharing.svg"
            text: qsTr("App Share")
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            onClicked: buttonColumn.togglePanel("appList")
            onShowChanged: {
                if (!show && tools.state === "appList")
                    tools.state = ""
            }
        }

        Item {
            id: spacer
            Layout.fillWidth: buttonColumn.horizontalButtons
            Layout.fillHeight: !buttonColumn.horizontalButtons
        }

        FloatingButton {
            id: settingsButton
            objectName: "settingsButton"
            rowLayout: buttonColumn.horizontalButtons
            align: "center"
            img.source: "svg/settings.svg"
            text: qsTr("Settings")
            Layout.alignment: Qt.AlignHCenter | Qt.AlignBottom
            onClicked: topLevel.loadView("PopUpSettings.qml", {})
        }
    }
}
