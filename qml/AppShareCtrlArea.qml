import QtQuick 2.12

// Mouse input over the shared picture: sent to the sharer while the user has
// been granted control; otherwise it drives the tile's overlay bar.
MouseArea {
    id: ctrlArea

    property bool isAppTile: false
    property real pictureWidth: width
    property var overlayBar: null
    // The pointer rests on a control of the tile's bars (set by the tile):
    // the hover timers leave the bars shown meanwhile.
    property bool barHovered: false
    readonly property var front: typeof MyKorvan !== "undefined" ? MyKorvan : null
    property real scale: width > 0 ? pictureWidth / width : 1
    readonly property bool appShareActive: isAppTile && front !== null && front.isAppCtrl === true
    // Set by the release that took the focus; that click does nothing else.
    property bool focusClick: false
    property alias hoverShowTimer: showTimer
    property alias hoverHideTimer: hideTimer
    property alias autoHideTimer: autoTimer

    hoverEnabled: true
    acceptedButtons: Qt.LeftButton | Qt.MiddleButton | Qt.RightButton
    cursorShape: (isAppTile && !(front && front.isVideoplay))
                 ? (appShareActive ? Qt.CrossCursor : Qt.ForbiddenCursor) : Qt.ArrowCursor

    function setFocusFlag(state) {
        if (typeof QMLManager !== "undefined" && QMLManager)
            QMLManager.hasAppShareCtrlAreaFocus = state
    }

    onActiveFocusChanged: setFocusFlag(activeFocus)
    Component.onDestruction: if (activeFocus) setFocusFlag(false)

    onPositionChanged: {
        if (appShareActive)
            front.slot_sendAppShareMouseMoved(mouse.buttons, mouse.modifiers,
                                              mouse.x * scale, mouse.y * scale)
        if (overlayBar && overlayBar.show)
            hideTimer.start()
        else
            showTimer.restart()
    }
    onPressed: {
        if (!activeFocus)
            return
        if (appShareActive)
            front.slot_sendAppShareMousePressed(mouse.button, mouse.modifiers,
                                                mouse.x * scale, mouse.y * scale)
    }
    onReleased: {
        // The first click only takes the focus.
        if (!activeFocus) {
            forceActiveFocus()
            focusClick = true
            return
        }
        if (appShareActive)
            front.slot_sendAppShareMouseReleased(mouse.button, mouse.modifiers,
                                                 mouse.x * scale, mouse.y * scale)
    }
    onWheel: {
        if (!appShareActive) {
            wheel.accepted = false
            return
        }
        var dx = wheel.pixelDelta.x
        var dy = wheel.pixelDelta.y
        if (dx === 0 && dy === 0) {
            dx = wheel.angleDelta.x / 120
            dy = wheel.angleDelta.y / 120
        }
        front.slot_sendAppShareMouseWheel(wheel.buttons, wheel.modifiers, dx, dy)
    }
    onClicked: {
        if (focusClick) {
            focusClick = false
            return
        }
        if (appShareActive || !overlayBar)
            return
        overlayBar.showStateLocked = true
        overlayBar.show = !overlayBar.show
    }
    onDoubleClicked: {
        showTimer.stop()
        hideTimer.stop()
        if (overlayBar) {
            overlayBar.show = false
            overlayBar.showStateLocked = false
        }
    }
    onExited: {
        showTimer.stop()
        hideTimer.start()
        if (overlayBar)
            overlayBar.showStateLocked = false
    }

    Timer {
        id: showTimer
        interval: 2000
        onTriggered: if (overlayBar && !overlayBar.showStateLocked) overlayBar.show = true
    }
    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: {
            if (overlayBar && overlayBar.show && !overlayBar.showStateLocked && !ctrlArea.barHovered) {
                overlayBar.show = false
                overlayBar.showStateLocked = true
            }
        }
    }
    Timer {
        id: autoTimer
        interval: 10000
        running: overlayBar !== null && overlayBar.show && !overlayBar.showStateLocked && !ctrlArea.barHovered
        onTriggered: if (overlayBar) overlayBar.show = false
    }
}
