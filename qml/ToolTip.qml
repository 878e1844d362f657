import QtQuick 2.15
import "Style.js" as Style

// The one tool tip of the window.
Rectangle {
    id: toolTip

    property real posX: 0
    property real posY: 0
    property string displayText: ""

    function reset(text, coords) {
        if (text)
            timer.restart()
        if (state !== "hidden") {
            state = "hidden"
            return
        }
        posX = coords.x + 10 * SCREEN_SCALE
        posY = coords.y + 10 * SCREEN_SCALE
        displayText = text ? text : ""
    }

    function deactivate() {
        timer.stop()
        state = "hidden"
    }

    // Kept inside the window; below the pointer unless that runs off it.
    x: parent ? Math.max(0, Math.min(posX, parent.width - width)) : posX
    y: parent ? Math.max(0, posY + height <= parent.height ? posY : posY - height - 20 * SCREEN_SCALE) : posY
    z: 100
    width: label.implicitWidth + 2 * (2 + 1) * SCREEN_SCALE
    height: label.implicitHeight + 2 * (2 + 1) * SCREEN_SCALE
    color: Style.lightTextColor
    state: "hidden"

    Rectangle {
        anchors.fill: parent
        anchors.margins: 1 * SCREEN_SCALE
        color: Style.toolTipColor
        MyText {
            id: label
            anchors.fill: parent
            anchors.margins: 2 * SCREEN_SCALE
            font.pixelSize: 12 * SCREEN_SCALE
            color: Style.titleTextColor
            text: toolTip.displayText
        }
    }

    Timer {
        id: timer
        interval: 1000
        onTriggered: {
            if (toolTip.displayText !== "" && !TouchUi)
                toolTip.state = "visible"
        }
    }

    visible: opacity > 0
    states: [
        State { name: "visible"; PropertyChanges { target: toolTip; opacity: 1 } },
        State { name: "hidden"; PropertyChanges { target: toolTip; opacity: 0 } }
    ]
    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 100 }
    }
}
