import QtQuick 2.15
import "Style.js" as Style

Rectangle {
    id: topLevel

    property Item callingPopUp: null

    function showStatus(display_string) {
        statusText.text = display_string
    }

    gradient: Gradient {
        GradientStop { position: 0.0; color: Style.bgTopColor }
        GradientStop { position: 1.0; color: Style.bgBottomColor }
    }

    Text {
        id: statusText
        anchors.centerIn: parent
        font.pixelSize: 24 * SCREEN_SCALE
        color: Style.lightTextColor
    }

    Item {
        id: viewContainer
        anchors.fill: parent
    }
}
