import QtQuick 2.15
import "Style.js" as Style

FocusScope {
    id: line

    property real labelLength: 120 * SCREEN_SCALE
    property alias description: label.text
    property alias input: field.input
    property alias text: field.text
    property alias defaultText: field.textHint
    property alias echoMode: field.echoMode
    property alias passwordCharacter: field.passwordCharacter

    signal triggered()
    signal canceled()

    implicitWidth: labelLength + 8 * SCREEN_SCALE + 200 * SCREEN_SCALE
    implicitHeight: state === "stackedLayout" ? label.height + 2 * SCREEN_SCALE + field.height : field.height
    height: implicitHeight
    Behavior on height { NumberAnimation { duration: 200 } }

    MyText {
        id: label
        width: line.labelLength
        anchors.left: parent.left
        anchors.verticalCenter: field.verticalCenter
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.titleTextColor
        elide: Text.ElideRight
    }

    RoundedTextInput {
        id: field
        focus: true
        height: 25 * SCREEN_SCALE
        anchors.left: label.right
        anchors.leftMargin: 8 * SCREEN_SCALE
        anchors.right: parent.right
        anchors.top: parent.top
        textHint: "Search"
        onAccepted: line.triggered()
        onCanceled: line.canceled()
        onClear: input.forceActiveFocus()
    }

    states: State {
        name: "stackedLayout"
        when: line.parent && line.parent.stackedLayout === true
        AnchorChanges { target: label; anchors.verticalCenter: undefined; anchors.top: line.top }
        AnchorChanges { target: field; anchors.left: line.left; anchors.top: label.bottom }
        PropertyChanges { target: label; width: line.width }
        PropertyChanges { target: field; anchors.leftMargin: 0; anchors.topMargin: 2 * SCREEN_SCALE }
    }
}
