import QtQuick 2.15

// Records a tool-tip text over its parent and passes every click on.
MouseArea {
    id: area

    property string text: ""
    property Item toolTip: null
    property bool acceptPresses: false

    function findGlobalToolTip() {
        // The topmost parent that offers one: the scene's root.
        var found = null
        for (var p = area.parent; p; p = p.parent) {
            if (typeof p.toolTip === "object" && p.toolTip !== null)
                found = p.toolTip
        }
        return found
    }

    // The tool tip names the control for assistive tools.
    Accessible.role: Accessible.Button
    Accessible.name: text

    anchors.fill: parent
    hoverEnabled: !TouchUi
    propagateComposedEvents: true

    Component.onCompleted: {
        if (!toolTip)
            toolTip = findGlobalToolTip()
    }
    onExited: if (toolTip) toolTip.deactivate()
    onClicked: mouse.accepted = false
    onPressed: mouse.accepted = acceptPresses
    onPressAndHold: mouse.accepted = false
    onReleased: mouse.accepted = false
}
