import QtQuick 2.15
import "Style.js" as Style

// The chat panel's footer: the "To:" field with suggestions of online
// targets, and the message editor that sends on Return.
FocusScope {
    id: inputArea

    height: column.height

    function refreshToText() {
        toInput.text = chatWindow.toName.length > 0 ? chatWindow.toName
                     : chatWindow.toEmail.length > 0 ? chatWindow.toEmail
                     : MyKorvan.inCall ? qsTr("Conference") : ""
    }

    function focusEditor() {
        chatInput.forceActiveFocus()
    }

    // The field lost the focus: a changed text names a new target (or none).
    function takeTypedTarget() {
        var text = toInput.text.trim()
        var keep = text.length > 0 && (text === chatWindow.toName
                                       || (chatWindow.toName.length === 0 && text === chatWindow.toEmail))
        if (!keep) {
            chatWindow.toName = ""
            chatWindow.toEmail = ""
            var m = chatWindow.nameRegExp.exec(text)
            if (m) {
                chatWindow.toName = m[1]
                chatWindow.toEmail = m[2]
            }
        }
        refreshToText()
    }

    function updateSuggestions() {
        var typed = toInput.text.trim().toLowerCase()
        var list = []
        if (typed.length > 0) {
            if (MyKorvan.inCall)
                list.push({ "name": "<b>" + qsTr("Conference") + "</b>", "email": qsTr("(default)"), "conference": true })
            var targets = chatWindow.getChatTargets()
            for (var i = 0; i < targets.length; ++i) {
                var t = targets[i]
                if (!chatWindow.isOnline(t.online) || !t.buddyflag || Number(t.buddyflag) === 0)
                    continue
                var name = String(t.name).toLowerCase()
                var email = String(t.email).toLowerCase()
                if (name.indexOf(typed) >= 0 || email.indexOf(typed) >= 0 || (name + "/" + email).indexOf(typed) >= 0)
                    list.push({ "name": t.name, "email": t.email, "conference": false })
            }
        }
        suggestionList.model = list
    }

    function pickSuggestion(index) {
        var s = suggestionList.model[index]
        if (s === undefined)
            return
        if (s.conference) {
            chatWindow.toName = ""
            chatWindow.toEmail = ""
            refreshToText()
        } else {
            chatWindow.toName = s.name
            chatWindow.toEmail = s.email
            toInput.text = s.name + "/" + s.email
        }
        focusEditor()
    }

    Component.onCompleted: refreshToText()

    Connections {
        target: chatWindow
        function onUpdateToText() {
            inputArea.refreshToText()
        }
        function onMessageSent() {
            chatInput.text = ""
        }
        function onShowChanged() {
            if (chatWindow.show && MyKorvan.inCall && chatWindow.toName.length === 0 && chatWindow.toEmail.length === 0)
                chatInput.focus = true
        }
        // A direct message while nothing is being written answers its sender.
        function onMessageReceived(message) {
            if (message.direct && !message.is_own && !message.system_message && chatWindow.toName.length === 0
                    && chatWindow.toEmail.length === 0 && chatInput.text.length === 0) {
                var t = chatWindow.splitNameMail(message.from)
                chatWindow.toName = t.name
                chatWindow.toEmail = t.email
                inputArea.refreshToText()
            }
        }
    }

    Connections {
        target: MyKorvan
        function onInCallStateChanged() {
            inputArea.refreshToText()
        }
    }

    Connections {
        target: contactList
        function onContactListUpdated() {
            if (toInput.input.activeFocus)
                inputArea.updateSuggestions()
        }
    }

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: 35 * SCREEN_SCALE

            MyText {
                id: toLabel
                anchors.left: parent.left
                anchors.leftMargin: 8 * SCREEN_SCALE
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("To:")
                font.pixelSize: (TouchUi === true ? 13 : 12) * SCREEN_SCALE
                color: Style.titleTextColor
            }
            RoundedTextInput {
                id: toInput
                objectName: "toInput"
                anchors.left: toLabel.right
                anchors.leftMargin: 5 * SCREEN_SCALE
                anchors.right: parent.right
                anchors.rightMargin: 8 * SCREEN_SCALE
                anchors.verticalCenter: parent.verticalCenter
                height: 25 * SCREEN_SCALE
                textHint: MyKorvan.inCall ? qsTr("Conference (default)") : ""
                input.font.pixelSize: (TouchUi === true ? 13 : 12) * SCREEN_SCALE
                input.inputMethodHints: Qt.ImhNoPredictiveText
                KeyNavigation.tab: chatInput
                onTextChanged: {
                    if (chatWindow.show)
                        inputArea.updateSuggestions()
                }
                onKeyPressed: {
                    if (event.key === Qt.Key_Down)
                        suggestionList.currentIndex = Math.min(suggestionList.currentIndex + 1, suggestionList.count - 1)
                    else if (event.key === Qt.Key_Up)
                        suggestionList.currentIndex = Math.max(suggestionList.currentIndex - 1, -1)
                }
                onCanceled: chatWindow.closeRequested()
                onAccepted: {
                    if (suggestionList.currentIndex >= 0)
                        inputArea.pickSuggestion(suggestionList.currentIndex)
                    else
                        inputArea.focusEditor()
                }
                input.onActiveFocusChanged: {
                    if (!input.activeFocus)
                        inputArea.takeTypedTarget()
                }
            }
        }

        ListView {
            id: suggestionList
            objectName: "suggestionList"
            width: parent.width
            height: toInput.input.activeFocus ? contentHeight : 0
            visible: height > 0
            interactive: false
            currentIndex: -1
            highlightMoveDuration: 100
            highlightFollowsCurrentItem: true
            onCountChanged: currentIndex = -1
            highlight: Rectangle {
                color: Style.korvanBlue
                opacity: 0.8
            }
            delegate: Item {
                objectName: "suggestion_" + index
                width: suggestionList.width
                height: 24 * SCREEN_SCALE
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.leftMargin: 8 * SCREEN_SCALE
                    spacing: 5 * SCREEN_SCALE
                    MyText {
                        text: modelData.name
                        textFormat: modelData.conference ? Text.RichText : Text.PlainText
                        font.pixelSize: 12 * SCREEN_SCALE
                        color: Style.titleTextColor
                    }
                    MyText {
                        text: modelData.email
                        textFormat: Text.PlainText
                        font.pixelSize: 12 * SCREEN_SCALE
                        color: Style.lightTextColor
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: inputArea.pickSuggestion(index)
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Style.lightBorderColor
        }

        // The editor sits in a field of its own, so it shows where typing goes.
        Item {
            width: parent.width
            height: chatField.height + 12 * SCREEN_SCALE

            Rectangle {
                id: chatField
                objectName: "chatField"
                x: 8 * SCREEN_SCALE
                y: 6 * SCREEN_SCALE
                width: parent.width - 16 * SCREEN_SCALE
                height: chatInput.height
                radius: 4 * SCREEN_SCALE
                color: "white"
                border.width: Math.ceil(0.5 * SCREEN_SCALE)
                border.color: chatInput.activeFocus ? Style.korvanBlue : Style.lightBorderColor

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.IBeamCursor
                    onPressed: chatInput.forceActiveFocus()
                }

                TextEdit {
                    id: chatInput
                    objectName: "chatInput"
                    Accessible.role: Accessible.EditableText
                    Accessible.name: objectName
                    x: 6 * SCREEN_SCALE
                    width: parent.width - 12 * SCREEN_SCALE
                    height: Math.max(contentHeight, 16 * SCREEN_SCALE) + 8 * SCREEN_SCALE
                    topPadding: 4 * SCREEN_SCALE
                    bottomPadding: 4 * SCREEN_SCALE
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.WrapAnywhere
                    font.pixelSize: 12 * SCREEN_SCALE
                    color: Style.titleTextColor
                    selectByMouse: TouchUi !== true
                    Keys.onReturnPressed: chatWindow.sendMessageOrFile("message", text)
                    Keys.onEnterPressed: chatWindow.sendMessageOrFile("message", text)
                    Keys.onTabPressed: toInput.input.forceActiveFocus()
                    Keys.onBacktabPressed: toInput.input.forceActiveFocus()
                    onTextChanged: {
                        if (Qt.platform.os === "android" && text.length > 0 && text.charAt(text.length - 1) === "\n")
                            chatWindow.sendMessageOrFile("message", text)
                    }
                    onCursorRectangleChanged: {
                        if (activeFocus)
                            chatWindow.ensureRectVisible(chatInput, cursorRectangle)
                    }
                }
            }
        }
    }
}
