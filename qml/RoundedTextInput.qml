import QtQuick 2.15
import "Style.js" as Style

Rectangle {
    id: field

    property bool clearOnCancel: false
    property alias input: input
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias passwordCharacter: input.passwordCharacter
    property alias textHint: hint.text

    signal keyPressed(var event)
    signal clear()
    signal accepted()
    signal canceled()

    radius: height / 2
    color: "white"
    border.width: Math.ceil(0.5 * SCREEN_SCALE)
    border.color: input.activeFocus ? Style.korvanBlue : Style.lightBorderColor
    implicitHeight: 25 * SCREEN_SCALE

    // The text field takes the focus the frame is given.
    onActiveFocusChanged: if (activeFocus) input.forceActiveFocus()
    onClear: input.text = ""
    onCanceled: if (clearOnCancel) clear()

    MouseArea {
        anchors.fill: parent
        onClicked: input.forceActiveFocus()
    }

    TextInput {
        id: input
        anchors.left: parent.left
        anchors.leftMargin: 8 * SCREEN_SCALE
        anchors.right: clearSign.visible ? clearSign.left : parent.right
        anchors.rightMargin: 4 * SCREEN_SCALE
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        focus: true
        selectByMouse: true
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.titleTextColor
        inputMethodHints: Qt.ImhNoPredictiveText
        Keys.onPressed: {
            field.keyPressed(event)
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                field.accepted()
                event.accepted = true
            } else if (event.key === Qt.Key_Escape) {
                field.canceled()
                event.accepted = true
            }
        }
    }

    MyText {
        id: hint
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pixelSize: input.font.pixelSize
        color: Style.lightBorderColor
        opacity: input.text === "" && !input.inputMethodComposing ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            enabled: hint.opacity === 0
            NumberAnimation { duration: 200 }
        }
    }

    MyImage {
        id: clearSign
        anchors.right: parent.right
        anchors.rightMargin: 4 * SCREEN_SCALE
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height - 8 * SCREEN_SCALE
        width: height
        source: "svg/x.svg"
        visible: input.text !== ""
        MouseArea {
            anchors.fill: parent
            anchors.margins: HITBOX_WORKAROUND ? -10 * SCREEN_SCALE : 0
            onClicked: field.clear()
        }
    }
}
