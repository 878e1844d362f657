import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia 5.12
import MyVideo 1.0
import "Style.js" as Style

// One video tile: a header with the pop-out button, the name and the quality
// meter, the stream's picture and the overlays over it.
Rectangle {
    id: vid_frame

    // The video area that places this tile (null for the application tile).
    property var area: null
    readonly property var front: typeof MyKorvan !== "undefined" ? MyKorvan : null

    property alias role: vid_item.role
    property alias vidID: vid_item.vidID
    property alias vidSize: vid_item.vidSize
    readonly property int vidSizeWidth: vid_item.vidSize.width
    readonly property int vidSizeHeight: vid_item.vidSize.height
    readonly property bool isApp: role === "APP"
    readonly property bool isPoppedOut: popOutLoader.status === Loader.Ready
    property bool show: vid_item.hasVideo && !isPoppedOut
    property bool isQuadrel: !isApp && vidSizeHeight > 0 && vidSizeWidth === 5 * vidSizeHeight
    property bool isFullView: true
    property bool isZoomed: false
    property bool isFlickable: false
    property bool allowFlickable: vidSizeWidth > vid_item.width || vidSizeHeight > vid_item.height
                                  || isQuadrel
    property real iconScale: area ? area.iconScale
                                  : ((typeof main !== "undefined" && main && main.iconScale !== undefined)
                                     ? main.iconScale : 1)
    property real frameScale: iconScale < 1 ? 0.75 : 1
    property int frameWidth: Math.floor(10 * SCREEN_SCALE * frameScale)
    readonly property int innerMargin: Math.floor(8 * SCREEN_SCALE * frameScale)
    property int headerHeight: 2 * innerMargin + header_text.height
    readonly property bool isPlaceholder: vid_item.name === " /"

    color: Style.listBGColor
    clip: true
    opacity: show ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 60 } }

    Behavior on x { enabled: isApp || (area && area.anima); NumberAnimation { duration: 150; easing.type: Easing.InOutSine } }
    Behavior on y { enabled: isApp || (area && area.anima); NumberAnimation { duration: 150; easing.type: Easing.InOutSine } }
    Behavior on width { enabled: isApp || (area && area.anima); NumberAnimation { duration: 150; easing.type: Easing.InOutSine } }
    Behavior on height { enabled: isApp || (area && area.anima); NumberAnimation { duration: 150; easing.type: Easing.InOutSine } }

    onIsQuadrelChanged: isFullView = true
    onAllowFlickableChanged: if (!allowFlickable) isFlickable = false
    onShowChanged: {
        isFlickable = false
        isZoomed = false
        // A tile that comes back (often for another member) starts without
        // the bar it had.
        overlayButtons.show = false
        overlayButtons.showStateLocked = false
        triggerRearrange()
    }
    onIsZoomedChanged: flashOverlay.flash(isZoomed ? "svg/zoom_plus.svg" : "svg/zoom_minus.svg")
    onIsFlickableChanged: {
        if (allowFlickable)
            flashOverlay.flash(isFlickable ? "svg/orig_size.svg" : "svg/zoom_minus.svg")
        if (isFlickable)
            flickable.ensureVisible(vid_item.cursorPos)
    }

    function toggleZoom() {
        if (isApp || !area)
            return
        area.anima = true
        isZoomed = area.getActiveFrames().length > 1 ? !isZoomed : false
        area.rearrange()
    }

    function triggerRearrange() {
        if (isApp || !area)
            return
        area.anima = true
        area.rearrange()
    }

    // Fits the tile into w x h keeping the picture's shape; returns the
    // unrounded size used.
    function resize(w, h) {
        var size = vid_item.vidSize
        var ratio = isFullView ? (size.height > 0 ? size.width / size.height : 1) : 1.875
        var head = header.anchors.topMargin + header.height
        var side = vid_item.anchors.leftMargin + vid_item.anchors.rightMargin
        var vert = vid_item.anchors.topMargin + vid_item.anchors.bottomMargin
        var uw
        var uh
        if (w / (h - head) < ratio) {
            uh = (w - side) / ratio + vert + head
            uw = w
        } else {
            uw = (h - head - vert) * ratio + side
            uh = h
        }
        width = Math.round(uw)
        height = Math.round(uh)
        return { w: uw, h: uh }
    }

    function displayName(name) {
        var i = name.lastIndexOf("/")
        return i < 0 ? name : name.substring(0, i)
    }

    function pictureDoubleClicked() {
        if (!isApp) {
            if (isQuadrel) {
                isFullView = !isFullView
                triggerRearrange()
            } else {
                toggleZoom()
            }
        } else if (!(front && front.isAppCtrl)
                   && (vidSizeWidth !== vid_item.width || vidSizeHeight !== vid_item.height)) {
            isFlickable = !isFlickable
        }
    }

    Item {
        id: header
        anchors.top: parent.top
        anchors.topMargin: innerMargin
        anchors.left: parent.left
        anchors.leftMargin: frameWidth
        anchors.right: parent.right
        anchors.rightMargin: frameWidth
        height: header_text.height

        MyImage {
            id: dock_button
            objectName: "dockButton"
            Accessible.role: Accessible.Button
            Accessible.name: objectName
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            source: "svg/pop_out_frame.svg"
            height: header_text.height
            width: TouchUi ? 0 : Math.floor(20 * SCREEN_SCALE * frameScale)
            visible: !TouchUi
            fillMode: Image.PreserveAspectFit

            MouseArea {
                id: dockMouse
                anchors.fill: parent
                anchors.margins: -(HITBOX_WORKAROUND ? Math.floor(8 * SCREEN_SCALE * frameScale)
                                                     : Math.floor(3 * SCREEN_SCALE * frameScale))
                onClicked: popOutLoader.active = true
            }
            ClickHighlight {
                anchors.fill: parent
                source: dock_button
                spread: 0.8
                show: dockMouse.pressed
            }
        }

        MyText {
            id: header_text
            objectName: "headerText"
            anchors.left: dock_button.right
            anchors.leftMargin: TouchUi ? 0 : (fewLetters ? Math.floor(2 * SCREEN_SCALE)
                                                          : Math.floor(8 * SCREEN_SCALE * frameScale))
            anchors.right: qualityMeter.visible ? qualityMeter.left : parent.right
            anchors.rightMargin: qualityMeter.visible ? Math.floor(6 * SCREEN_SCALE * frameScale) : 0
            color: Style.titleTextColor
            font.pixelSize: Math.floor(16 * SCREEN_SCALE * frameScale)
            // A name too long for a small tile takes a smaller font before it
            // is cut; the header keeps its height. It is cut in the middle, so
            // that names alike at the start ("Member 07", "Member 12") keep
            // the end that tells them apart; where only a few letters fit,
            // it comes closer to the button and shows its end, cut at the
            // left edge (an ellipsis would take the room of two letters).
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(9 * SCREEN_SCALE)
            height: Math.ceil(nameMetrics.height)
            verticalAlignment: Text.AlignVCenter
            readonly property bool fewLetters: header.width - dock_button.width
                                               - Math.floor(8 * SCREEN_SCALE * frameScale) < 6 * minimumPixelSize

            FontMetrics {
                id: nameMetrics
                font: header_text.font
            }
            // The name's width at the smallest font: beyond the room beside
            // the quality meter, the name takes the meter's place.
            TextMetrics {
                id: smallestName
                font.family: header_text.font.family
                font.pixelSize: header_text.minimumPixelSize
                text: header_text.text
            }
            clip: contentWidth > width
            elide: fewLetters ? Text.ElideNone : Text.ElideMiddle
            horizontalAlignment: fewLetters && smallestName.advanceWidth > width ? Text.AlignRight : Text.AlignLeft
            textFormat: Text.PlainText
            text: displayName(vid_item.name)
        }

        MyImage {
            id: qualityMeter
            objectName: "qualityMeter"
            readonly property real room: header.width - header_text.anchors.leftMargin - dock_button.width
                                        - width - Math.floor(6 * SCREEN_SCALE * frameScale)
            anchors.right: parent.right
            anchors.bottom: header_text.baseline
            visible: vid_item.quality >= 0 && smallestName.advanceWidth <= room
            source: vid_item.quality >= 0 ? "svg/quality_" + vid_item.quality + ".svg" : ""
            height: 13 * SCREEN_SCALE * frameScale
            width: Math.floor(20 * SCREEN_SCALE * frameScale)
            fillMode: Image.PreserveAspectFit
        }
    }

    MyVideoItem {
        id: vid_item
        objectName: "videoItem"
        anchors.top: header.bottom
        anchors.topMargin: innerMargin
        anchors.left: parent.left
        anchors.leftMargin: frameWidth
        anchors.right: parent.right
        anchors.rightMargin: frameWidth
        anchors.bottom: parent.bottom
        anchors.bottomMargin: frameWidth
        onVidSizeChanged: triggerRearrange()
        onVoiceActivityChanged: glow.isActive = voiceActivity
        onCursorImageChanged: cursorImage.reload()
        onCursorPosChanged: if (isFlickable) flickable.ensureVisible(cursorPos)
    }

    Flickable {
        id: flickable
        objectName: "flickable"
        anchors.fill: vid_item
        clip: true
        contentWidth: !isFullView ? 5 * height : (isFlickable ? vidSizeWidth : width)
        contentHeight: isFlickable ? vidSizeHeight : height
        boundsBehavior: Flickable.StopAtBounds
        interactive: isFlickable || !isFullView
        Behavior on contentX { NumberAnimation { duration: 180; easing.type: Easing.InOutSine } }
        Behavior on contentY { NumberAnimation { duration: 180; easing.type: Easing.InOutSine } }

        function ensureVisible(pos) {
            var m = 80 * SCREEN_SCALE
            if (contentX >= pos.x - m)
                contentX = Math.max(0, pos.x - m)
            else if (contentX <= pos.x - width + m)
                contentX = Math.min(vidSizeWidth - width, pos.x - width + m)
            if (contentY >= pos.y - m)
                contentY = Math.max(0, pos.y - m)
            else if (contentY <= pos.y - height + m)
                contentY = Math.min(vidSizeHeight - height, pos.y - height + m)
        }

        VideoOutput {
            id: videoOutput
            objectName: "videoOutput"
            width: flickable.contentWidth
            height: flickable.contentHeight
            source: vid_item
            fillMode: VideoOutput.PreserveAspectFit
            onSourceChanged: redrawTimer.restart()

            // The picture where the scene graph cannot run VideoOutput's shaders.
            VideoPicture {
                output: videoOutput
                x: videoOutput.contentRect.x
                y: videoOutput.contentRect.y
                width: videoOutput.contentRect.width
                height: videoOutput.contentRect.height
            }

            Timer {
                id: redrawTimer
                interval: 200
                onTriggered: videoOutput.update()
            }

            AppShareCtrlArea {
                id: appShareCtrl
                objectName: "appShareCtrl"
                x: videoOutput.contentRect.x
                y: videoOutput.contentRect.y
                width: videoOutput.contentRect.width
                height: videoOutput.contentRect.height
                isAppTile: isApp
                pictureWidth: vidSizeWidth
                overlayBar: overlayButtons
                barHovered: overlayButtons.hovered || videoButtons.hovered
                onDoubleClicked: pictureDoubleClicked()

                AppShareCursorImage {
                    id: cursorImage
                    enabled: isApp
                    visible: isApp && cursorPos.x !== 0 && cursorPos.y !== 0
                    cursorPos: vid_item.cursorPos
                    cursorOffs: vid_item.cursorOffs
                    scale: appShareCtrl.scale
                }
            }
        }
    }

    // The picture as drawn, in tile coordinates: the whole flickable while
    // the picture can be dragged, else the fitted picture rectangle.
    Item {
        id: pictureArea
        x: flickable.x + ((isFlickable || !isFullView) ? 0 : videoOutput.contentRect.x)
        y: flickable.y + ((isFlickable || !isFullView) ? 0 : videoOutput.contentRect.y)
        width: (isFlickable || !isFullView) ? flickable.width : videoOutput.contentRect.width
        height: (isFlickable || !isFullView) ? flickable.height : videoOutput.contentRect.height
    }

    Rectangle {
        id: shareVeil
        objectName: "shareVeil"
        anchors.fill: pictureArea
        color: Style.overlayButtonsBG
        visible: isApp && front !== null && front.isShare === true
    }

    FlashOverlay {
        id: flashOverlay
        objectName: "flashOverlay"
        anchors.fill: pictureArea
        enabled: !isPlaceholder
        visible: !isPlaceholder
        videoItem: vid_item
        isAppTile: isApp
    }

    VideoButtonBar {
        id: videoButtons
        objectName: "videoButtons"
        anchors.left: pictureArea.left
        anchors.right: pictureArea.right
        anchors.bottom: pictureArea.bottom
        tileRole: role
        enabled: isApp && front !== null && front.isVideoplay === true
        show: overlayButtons.show
        iconScale: overlayButtons.iconScale
        ctrlArea: appShareCtrl
    }

    OverlayButtonBar {
        id: overlayButtons
        objectName: "overlayButtons"
        anchors.left: pictureArea.left
        anchors.top: pictureArea.top
        anchors.bottom: videoButtons.top
        enabled: !isPlaceholder && (!isApp || allowFlickable)
        videoItem: vid_item
        isAppTile: isApp
        ctrlArea: appShareCtrl
        fullScreenIcon.show: false
        zoomIcon.show: !isApp || allowFlickable
        zoomIcon.image.source: ((isFlickable && isFullView) || isZoomed) ? "svg/zoom_minus.svg"
                               : (isApp ? "svg/orig_size.svg" : "svg/zoom_plus.svg")
        onZoomClicked: {
            if (isApp)
                isFlickable = !isFlickable
            else
                toggleZoom()
        }
    }

    // The inner shadow: a nine-patch whose middle is clear, drawn as its
    // frame only (the top and bottom rows, and the middle row's ends
    // stretched down the sides), so that the pixels of the clear middle,
    // most of the picture, are not drawn once more.
    Item {
        id: innerShadow
        objectName: "innerShadow"
        readonly property string source: "png/inner_shadow.png"
        readonly property int edge: innerTop.sourceSize.height / 2 - 1
        // as with the drop shadow: 1:1 or rows of equal texels stretched
        readonly property bool smoothPieces: Screen.devicePixelRatio !== 1
        anchors.left: overlayButtons.right
        anchors.leftMargin: -5
        anchors.right: pictureArea.right
        anchors.rightMargin: -5
        anchors.top: pictureArea.top
        anchors.topMargin: -2
        anchors.bottom: pictureArea.bottom
        anchors.bottomMargin: -7
        opacity: 0.3

        BorderImage {
            id: innerTop
            width: parent.width
            height: innerShadow.edge
            source: innerShadow.source
            smooth: innerShadow.smoothPieces
            border { left: innerShadow.edge; right: innerShadow.edge; top: innerShadow.edge; bottom: 0 }
        }
        BorderImage {
            y: parent.height - innerShadow.edge
            width: parent.width
            height: innerShadow.edge
            source: innerShadow.source
            smooth: innerShadow.smoothPieces
            border { left: innerShadow.edge; right: innerShadow.edge; top: 0; bottom: innerShadow.edge }
        }
        Image {
            y: innerShadow.edge
            width: innerShadow.edge
            height: parent.height - 2 * innerShadow.edge
            source: innerShadow.source
            smooth: innerShadow.smoothPieces
            sourceClipRect: Qt.rect(0, innerShadow.edge, innerShadow.edge, innerTop.sourceSize.height - 2 * innerShadow.edge)
        }
        Image {
            x: parent.width - innerShadow.edge
            y: innerShadow.edge
            width: innerShadow.edge
            height: parent.height - 2 * innerShadow.edge
            source: innerShadow.source
            smooth: innerShadow.smoothPieces
            sourceClipRect: Qt.rect(innerTop.sourceSize.width - innerShadow.edge, innerShadow.edge, innerShadow.edge,
                                    innerTop.sourceSize.height - 2 * innerShadow.edge)
        }
    }

    // Shadow and voice glow sit beside the tile, under it, in its parent.
    MyDropShadow {
        parent: vid_frame.parent
        z: vid_frame.z - 1
        refObj: vid_frame
    }

    // The glow fills its holder, which follows the tile. The glows lie under
    // all shadows, so that they are drawn together, not one by one between
    // the shadows; a camera tile's glow lies in the area's glow layer, which
    // pulses them all.
    Item {
        id: glowHolder
        readonly property Item glowLayer: area && area.glowLayer ? area.glowLayer : null
        // (not `visible`: that is false while the layer hides, having none)
        readonly property bool glowing: vid_frame.visible && glow.opacity > 0
        parent: glowLayer ? glowLayer : vid_frame.parent
        z: vid_frame.z - 2
        x: vid_frame.x + (glowLayer ? glowLayer.glowMargin : 0)
        y: vid_frame.y + (glowLayer ? glowLayer.glowMargin : 0)
        width: vid_frame.width
        height: vid_frame.height
        visible: vid_frame.visible

        onGlowingChanged: if (glowLayer) glowLayer.shown += glowing ? 1 : -1
        Component.onDestruction: if (glowLayer && glowing) glowLayer.shown -= 1

        MyGlow {
            id: glow
            objectName: "voiceGlow"
            source: "png/glow_round.png"
            glowSize: 80
            pulseOutside: glowHolder.glowLayer !== null
        }
    }

    Loader {
        id: popOutLoader
        objectName: "popOutLoader"
        active: false
        asynchronous: true
        source: "PopOutVideo.qml"
        visible: status === Loader.Ready
        onStatusChanged: {
            if (status === Loader.Error)
                console.log("Loader-Error: " + (sourceComponent ? sourceComponent.errorString() : ""))
        }
    }
}
