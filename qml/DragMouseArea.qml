import QtQuick 2.12
import "Style.js" as Style

// The splitter between the application frame and the video tiles. It keeps
// its place while pressed, so that only the handle follows the mouse while
// the frame resizes under it.
MouseArea {
    id: dragMouseArea

    property bool horizontal: true
    property rect gap: Qt.rect(0, 0, 0, 0)
    property rect heldGap: gap
    property real positionAllowed: 1
    readonly property bool isActive: handle.opacity !== 0
    readonly property real handleX: handle.x
    readonly property real handleY: handle.y
    readonly property real handleWidth: handle.width
    readonly property real handleHeight: handle.height
    property alias handle: handle

    signal handleMoved()

    function restore() {
        handle.x = 0
        handle.y = 0
        positionAllowed = 1
    }

    onGapChanged: {
        if (!pressed)
            heldGap = gap
    }

    x: heldGap.x
    y: heldGap.y
    width: heldGap.width
    height: heldGap.height
    cursorShape: horizontal ? Qt.SizeHorCursor : Qt.SizeVerCursor
    drag.target: handle
    drag.axis: horizontal ? Drag.XAxis : Drag.YAxis
    drag.threshold: 0

    onPressed: restore()
    onReleased: {
        restore()
        heldGap = gap
    }
    onCanceled: {
        restore()
        heldGap = gap
    }

    Rectangle {
        id: handle
        width: dragMouseArea.width
        height: dragMouseArea.height
        color: Style.listBGColor
        opacity: 0.8 * (dragMouseArea.pressed ? 1 : 0) * dragMouseArea.positionAllowed
        Behavior on opacity { MyDefaultAnim {} }
        onXChanged: {
            if (dragMouseArea.pressed)
                dragMouseArea.handleMoved()
        }
        onYChanged: {
            if (dragMouseArea.pressed)
                dragMouseArea.handleMoved()
        }
    }
}
