import QtQuick 2.15
import "Style.js" as Style

Item {
    id: button

    property alias text: label.text
    signal clicked()

    implicitHeight: 32 * SCREEN_SCALE
    implicitWidth: Math.max(label.implicitWidth + 40 * SCREEN_SCALE, 70 * SCREEN_SCALE)
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        id: pill
        anchors.fill: parent
        radius: height / 2
        color: !button.enabled ? Style.disabledButtonColor : mouse.pressed ? "white" : Style.korvanBlue
        border.color: button.enabled ? Style.lightBorderColor : Style.disabledButtonColor
        border.width: Math.ceil(0.5 * SCREEN_SCALE)
    }

    ClickHighlight {
        source: pill
        spread: 0.7
        show: mouse.pressed
    }

    MyText {
        id: label
        anchors.centerIn: parent
        text: "Button"
        color: "white"
        font.bold: true
        font.pixelSize: 14 * SCREEN_SCALE
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        anchors.margins: HITBOX_WORKAROUND ? -10 * SCREEN_SCALE : 0
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
