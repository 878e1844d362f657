import QtQuick 2.15

// Shows a tool-tip text over its parent on hover (after the tool tip's
// delay) and passes every click on.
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
    function hovered(x, y) {
        if (toolTip && toolTip.parent)
            toolTip.reset(text, area.mapToItem(toolTip.parent, x, y))
    }

    onEntered: hovered(mouseX, mouseY)
    onPositionChanged: hovered(mouse.x, mouse.y)
    onExited: if (toolTip) toolTip.deactivate()
    onClicked: mouse.accepted = false
    onPressed: {
        if (toolTip)
            toolTip.deactivate()
        mouse.accepted = acceptPresses
    }
    onPressAndHold: mouse.accepted = false
    onReleased: mouse.accepted = false
}
