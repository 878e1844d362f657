import QtQuick 2.12

// The area right of the buttons: the shared-application frame and the video
// tiles, with a splitter between them.
Item {
    id: mainContentSpace
    objectName: "mainContentSpace"

    readonly property real minFrameSize: 100 * SCREEN_SCALE
    readonly property real firstTileBorder: videoArea && videoArea.vidFrames && videoArea.vidFrames.length > 0
                                            ? videoArea.vidFrames[0].frameWidth : 0
    readonly property real minSpaceSize: minFrameSize + 2 * firstTileBorder + (videoArea ? videoArea.spacing : 0)
    property real maxAppFraction: 2 / 3
    readonly property var stateOrder: ["app_left", "app_right", "app_top", "app_bottom"]
    readonly property string nextState: stateOrder[(stateOrder.indexOf(state) + 1) % stateOrder.length]
    readonly property string layoutDirection: state === "app_left" || state === "app_right" ? "horizontal" : "vertical"
    readonly property bool appShown: appFrame.show
    readonly property real contentMargins: (appShown ? 24 : 36) * iconScale * SCREEN_SCALE
    readonly property real tileSpacing: videoArea ? videoArea.spacing : 0

    // What the editions change: the video area and, with the frame on the
    // left, the room kept while no application is shown.
    property string videoAreaSource: "VideoArea.qml"
    property real hiddenAppLeftWidth: 0
    property real appLeftVideoRightMargin: 0

    property alias appArea: appArea
    property alias appFrame: appFrame
    property alias content: content
    property alias splitter: dragMouseArea
    readonly property Item videoArea: videoAreaLoader.item

    function validState(name) {
        return stateOrder.indexOf(name) >= 0 ? name : "app_left"
    }

    // The largest box of the application frame and the frame size that
    // keeps the picture's ratio inside it.
    function appFrameSize(videoW, videoH, contentW, contentH, direction, fraction, border, header) {
        var ratio = videoH > 0 ? videoW / videoH : 1
        var w = direction === "horizontal" ? contentW * fraction : contentW
        var h = direction === "horizontal" ? contentH : contentH * fraction
        var gwidth = Math.max(minFrameSize, minFrameSize * ratio, w - 2 * border)
        var gheight = Math.max(minFrameSize, minFrameSize / ratio, h - (border + header))
        if (videoW <= gwidth && videoH <= gheight)
            return { w: videoW + 2 * border, h: videoH + border + header }
        if (videoW / videoH > gwidth / gheight)
            return { w: gwidth + 2 * border, h: gwidth / ratio + border + header }
        return { w: gheight * ratio + 2 * border, h: gheight + border + header }
    }

    // Splitter position along the layout axis, in content coordinates,
    // measured from the side the application frame sits on.
    function splitterPosition(x, y, handleW, handleH) {
        switch (state) {
        case "app_right": return content.width - handleW - x
        case "app_top": return y
        case "app_bottom": return content.height - handleH - y
        default: return x
        }
    }

    function dragSplitter(pos) {
        var size = layoutDirection === "horizontal" ? content.width : content.height
        if (size <= 0)
            return
        maxAppFraction = Math.min(Math.max(minSpaceSize, pos), size - minSpaceSize) / size
        var frame = layoutDirection === "horizontal" ? appFrame.width : appFrame.height
        dragMouseArea.positionAllowed = 1 - Math.min(Math.max(0, Math.abs(frame - pos) - 20) / 50, 1)
    }

    state: validState(Settings.appSharePos)
    onStateChanged: {
        Settings.appSharePos = state
        maxAppFraction = 2 / 3
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.margins: mainContentSpace.contentMargins

        Item {
            id: appArea
            objectName: "appArea"
            z: 1
            VideoFrame {
                id: appFrame
                objectName: "appFrame"
                role: "APP"
                readonly property var fit: mainContentSpace.appFrameSize(
                                               vidSizeWidth, vidSizeHeight, content.width, content.height,
                                               mainContentSpace.layoutDirection, mainContentSpace.maxAppFraction,
                                               frameWidth, headerHeight)
                anchors.centerIn: parent
                width: fit.w
                height: fit.h

                MyImage {
                    id: positionButton
                    objectName: "positionButton"
                    source: "svg/" + mainContentSpace.nextState + ".svg"
                    width: 20 * SCREEN_SCALE * appFrame.frameScale
                    height: width
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 8 * SCREEN_SCALE
                    anchors.rightMargin: appFrame.frameWidth
                    z: 10
                    ClickHighlight {
                        anchors.fill: parent
                        source: positionButton
                        spread: 0.8
                        show: positionMouse.pressed
                    }
                    MouseArea {
                        id: positionMouse
                        anchors.fill: parent
                        anchors.margins: HITBOX_WORKAROUND ? -10 * SCREEN_SCALE : 0
                        onClicked: mainContentSpace.state = mainContentSpace.nextState
                    }
                }
            }
        }

        Loader {
            id: videoAreaLoader
            objectName: "videoAreaLoader"
            source: mainContentSpace.videoAreaSource
        }

        DragMouseArea {
            id: dragMouseArea
            z: 2
            horizontal: mainContentSpace.layoutDirection === "horizontal"
            enabled: mainContentSpace.appShown
            visible: mainContentSpace.appShown
            gap: {
                var m = mainContentSpace.contentMargins
                var s = mainContentSpace.tileSpacing
                switch (mainContentSpace.state) {
                case "app_right": return Qt.rect(appArea.x - s, -m, s, content.height + 2 * m)
                case "app_top": return Qt.rect(-m, appArea.y + appArea.height, content.width + 2 * m, s)
                case "app_bottom": return Qt.rect(-m, appArea.y - s, content.width + 2 * m, s)
                default: return Qt.rect(appArea.x + appArea.width, -m, s, content.height + 2 * m)
                }
            }
            onHandleMoved: mainContentSpace.dragSplitter(
                               mainContentSpace.splitterPosition(x + handleX, y + handleY, handleWidth, handleHeight))
        }
    }

    states: [
        State {
            name: "app_left"
            AnchorChanges {
                target: appArea
                anchors.left: content.left
                anchors.top: content.top
                anchors.bottom: content.bottom
            }
            PropertyChanges {
                target: appArea
                width: mainContentSpace.appShown ? appFrame.width : mainContentSpace.hiddenAppLeftWidth
            }
            AnchorChanges {
                target: videoAreaLoader
                anchors.left: appArea.right
                anchors.right: content.right
                anchors.top: content.top
                anchors.bottom: content.bottom
            }
            PropertyChanges {
                target: videoAreaLoader
                anchors.leftMargin: mainContentSpace.appShown ? mainContentSpace.tileSpacing : 0
                anchors.rightMargin: mainContentSpace.appLeftVideoRightMargin
            }
        },
        State {
            name: "app_right"
            AnchorChanges {
                target: appArea
                anchors.right: content.right
                anchors.top: content.top
                anchors.bottom: content.bottom
            }
            PropertyChanges {
                target: appArea
                width: mainContentSpace.appShown ? appFrame.width : 0
            }
            AnchorChanges {
                target: videoAreaLoader
                anchors.left: content.left
                anchors.right: appArea.left
                anchors.top: content.top
                anchors.bottom: content.bottom
            }
            PropertyChanges {
                target: videoAreaLoader
                anchors.rightMargin: mainContentSpace.appShown ? mainContentSpace.tileSpacing : 0
            }
        },
        State {
            name: "app_top"
            AnchorChanges {
                target: appArea
                anchors.left: content.left
                anchors.right: content.right
                anchors.top: content.top
            }
            PropertyChanges {
                target: appArea
                height: mainContentSpace.appShown ? appFrame.height : 0
            }
            AnchorChanges {
                target: videoAreaLoader
                anchors.left: content.left
                anchors.right: content.right
                anchors.top: appArea.bottom
                anchors.bottom: content.bottom
            }
            PropertyChanges {
                target: videoAreaLoader
                anchors.topMargin: mainContentSpace.appShown ? mainContentSpace.tileSpacing : 0
            }
        },
        State {
            name: "app_bottom"
            AnchorChanges {
                target: appArea
                anchors.left: content.left
                anchors.right: content.right
                anchors.bottom: content.bottom
            }
            PropertyChanges {
                target: appArea
                height: mainContentSpace.appShown ? appFrame.height : 0
            }
            AnchorChanges {
                target: videoAreaLoader
                anchors.left: content.left
                anchors.right: content.right
                anchors.top: content.top
                anchors.bottom: appArea.top
            }
            PropertyChanges {
                target: videoAreaLoader
                anchors.bottomMargin: mainContentSpace.appShown ? mainContentSpace.tileSpacing : 0
            }
        }
    ]

    transitions: Transition {
        AnchorAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }
}
