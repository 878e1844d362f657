import QtQuick 2.15
import "Style.js" as Style

FocusScope {
    id: checkLine

    property bool checked: false
    property string orientation: "right"
    property alias label: labelText
    property alias text: labelText.text

    width: 220 * SCREEN_SCALE
    height: 51 * SCREEN_SCALE
    activeFocusOnTab: true

    Keys.onSpacePressed: checked = !checked

    Rectangle {
        id: box
        width: 21 * SCREEN_SCALE
        height: width
        anchors.verticalCenter: parent.verticalCenter
        x: checkLine.orientation === "left" ? 0 : checkLine.width - width
        color: "white"
        border.width: Math.ceil(0.5 * SCREEN_SCALE)
        border.color: checkLine.activeFocus ? Style.korvanBlue : Style.lightBorderColor
        MyImage {
            anchors.fill: parent
            anchors.margins: 2 * SCREEN_SCALE
            source: "svg/check.svg"
            visible: checkLine.checked
        }
    }

    MyText {
        id: labelText
        anchors.verticalCenter: parent.verticalCenter
        x: checkLine.orientation === "left" ? box.width + 8 * SCREEN_SCALE : 0
        width: checkLine.width - box.width - 8 * SCREEN_SCALE
        horizontalAlignment: checkLine.orientation === "left" ? Text.AlignLeft : Text.AlignRight
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.titleTextColor
        elide: Text.ElideRight
        Rectangle {
            anchors.top: parent.bottom
            width: parent.width
            height: Math.ceil(0.5 * SCREEN_SCALE)
            color: Style.korvanBlue
            visible: checkLine.activeFocus
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            checkLine.checked = !checkLine.checked
            checkLine.forceActiveFocus()
        }
    }
}
