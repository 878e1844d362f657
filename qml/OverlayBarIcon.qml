import QtQuick 2.12

// One icon of a tile's overlay bar; shrinks to nothing when hidden.
MouseArea {
    id: overlayBarIcon

    property real iconScale: 1
    property real iconSize: Math.floor(40 * SCREEN_SCALE * iconScale)
    property bool show: true
    // In a row (the play-back bar) the icon spans the bar's height instead.
    property bool horizontal: false
    property var ctrlArea: null
    readonly property real inset: Math.floor(10 * SCREEN_SCALE * iconScale)
    property alias image: icon

    hoverEnabled: true
    width: horizontal ? (show ? height : 0) : (parent ? parent.width - 2 * inset : 0)
    height: horizontal ? (parent ? parent.height - 2 * inset : 0) : (show ? width : 0)
    visible: horizontal ? width > 0 : height > 0
    Behavior on width { enabled: horizontal; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    Behavior on height { enabled: !horizontal; NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    onEntered: if (ctrlArea) ctrlArea.hoverHideTimer.stop()
    // Leaving the icon, the bar hides as when the pointer leaves the picture.
    onExited: if (ctrlArea && ctrlArea.overlayBar && ctrlArea.overlayBar.show) ctrlArea.hoverHideTimer.restart()
    // The picture's size follows the icon's, sharp at the screen's ratio;
    // it is bound rather than refreshed so that it cannot feed back into the
    // bar's height.
    Image {
        id: icon
        anchors.centerIn: parent
        width: overlayBarIcon.iconSize
        height: overlayBarIcon.iconSize
        sourceSize: Qt.size(Math.max(1, overlayBarIcon.iconSize * IMAGE_SCALE),
                            Math.max(1, overlayBarIcon.iconSize * IMAGE_SCALE))
        fillMode: Image.PreserveAspectFit
    }
    ClickHighlight {
        anchors.fill: icon
        source: icon
        spread: 0.4
        maxOpacity: 0.2
        show: overlayBarIcon.pressed
    }
}
