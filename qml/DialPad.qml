import QtQuick 2.15
import "Style.js" as Style

// The SIP dial pad: outside a SIP call an address field and keys that type
// into it; during a call the keys (and the arrow and zoom keys) send tones.
FoldableList {
    id: dialPad

    title: qsTr("Dial Pad")

    // "name/address" keeps the name in front of the address.
    function startSipCall(uri) {
        var text = String(uri)
        var cut = text.lastIndexOf("/")
        var name = cut >= 0 ? text.substring(0, cut) : ""
        var address = cut >= 0 ? text.substring(cut + 1) : text
        if (address.indexOf("sip:") !== 0)
            address = "sip:" + address
        if (cut >= 0)
            address = name + "/" + address
        MyKorvan.create_call(address, false)
    }

    header: Item {
        id: pad
        width: ListView.view ? ListView.view.width : 0
        height: (MyKorvan.isSip ? grid.y + grid.height + 20 * SCREEN_SCALE + callKeys.height
                                : grid.y + grid.height) + 10 * SCREEN_SCALE

        function keyClicked(key, input) {
            MyKorvan.slot_sendDtmf(key)
            if (!MyKorvan.isSip)
                sipUri.text += input
        }

        function call() {
            if (sipUri.text.length > 0)
                dialPad.startSipCall(sipUri.text)
        }

        Item {
            id: addressRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8 * SCREEN_SCALE
            height: MyKorvan.isSip ? 0 : 25 * SCREEN_SCALE
            visible: !MyKorvan.isSip

            RoundedTextInput {
                id: sipUri
                objectName: "sipUri"
                anchors.left: parent.left
                anchors.right: callIcon.left
                anchors.rightMargin: 5 * SCREEN_SCALE
                height: parent.height
                textHint: "sip:"
                input.inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                onAccepted: pad.call()
                onCanceled: {
                    text = ""
                    dialPad.forceActiveFocus()
                }
            }
            InlineListIcon {
                id: callIcon
                objectName: "sipCallIcon"
                anchors.right: parent.right
                height: parent.height
                width: height
                source: "svg/call.svg"
                toolTip: qsTr("SIP Call")
                mouse.onClicked: pad.call()
            }
        }

        Grid {
            id: grid
            anchors.top: addressRow.bottom
            anchors.topMargin: 10 * SCREEN_SCALE
            anchors.horizontalCenter: parent.horizontalCenter
            columns: 3
            spacing: 12 * SCREEN_SCALE

            Repeater {
                model: [["1", 1, "1"], ["2", 2, "2"], ["3", 3, "3"], ["4", 4, "4"], ["5", 5, "5"], ["6", 6, "6"],
                        ["7", 7, "7"], ["8", 8, "8"], ["9", 9, "9"], ["*", 10, "."], ["0", 0, "0"], ["#", 11, "@"]]
                delegate: DialButton {
                    objectName: "dialKey" + modelData[1]
                    text: modelData[0]
                    key: modelData[1]
                    input: modelData[2]
                    onClicked: pad.keyClicked(key, input)
                }
            }
        }

        Rectangle {
            id: separator
            anchors.top: grid.bottom
            anchors.topMargin: 10 * SCREEN_SCALE
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 8 * SCREEN_SCALE
            height: Math.max(1, SCREEN_SCALE)
            color: Style.lightBorderColor
            visible: MyKorvan.isSip
        }

        Item {
            id: callKeys
            anchors.top: separator.bottom
            anchors.topMargin: 10 * SCREEN_SCALE
            anchors.horizontalCenter: parent.horizontalCenter
            width: 198 * SCREEN_SCALE
            height: 134 * SCREEN_SCALE
            visible: MyKorvan.isSip

            Repeater {
                model: [["\u2190", 16, 8, 56], ["\u2191", 17, 46, 14], ["\u2192", 18, 85, 56],
                        ["\u2193", 19, 46, 98], ["+", 20, 162, 34], ["-", 21, 162, 78]]
                delegate: DialButton {
                    objectName: "dialKey" + modelData[1]
                    text: modelData[0]
                    key: modelData[1]
                    // square, so that the arrows form a cross at these places
                    width: height
                    x: modelData[2] * SCREEN_SCALE
                    y: modelData[3] * SCREEN_SCALE
                    onClicked: pad.keyClicked(key, input)
                }
            }
        }
    }
}
