import QtQuick 2.15
import "Style.js" as Style

Item {
    id: separator

    property real thickness: 1 * SCREEN_SCALE
    property color color: Style.lightBorderColor
    property real verticalOffset: 0
    property alias text: label.text

    signal clicked()

    implicitWidth: 220 * SCREEN_SCALE
    implicitHeight: Math.max(label.implicitHeight, thickness)

    MyText {
        id: label
        anchors.centerIn: parent
        textFormat: Text.RichText
        font.pixelSize: Style.dialogFontSize * SCREEN_SCALE
        color: Style.titleTextColor
    }

    Rectangle {
        id: leftLine
        height: separator.thickness
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: separator.verticalOffset
        anchors.left: parent.left
        anchors.right: label.left
        anchors.rightMargin: label.text !== "" ? 5 * SCREEN_SCALE : 0
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: "transparent" }
            GradientStop { position: 1.0; color: separator.color }
        }
    }

    Rectangle {
        height: separator.thickness
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: separator.verticalOffset
        anchors.left: label.right
        anchors.leftMargin: label.text !== "" ? 5 * SCREEN_SCALE : 0
        anchors.right: parent.right
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: separator.color }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }

    MouseArea {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: label.verticalCenter
        height: label.height
        onClicked: separator.clicked()
    }
}
