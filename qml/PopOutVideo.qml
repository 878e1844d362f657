import QtQuick 2.12
import QtQuick.Window 2.12
import QtMultimedia 5.12
import MyVideo 1.0
import "Style.js" as Style

// A tile's stream in a window of its own. Loaded by the tile into its own
// context: it borrows the tile's item and gives it back when it closes.
Window {
    id: popOutWindow

    readonly property var tile: vid_frame
    readonly property var item: vid_item
    readonly property bool isAppTile: tile.isApp
    readonly property int picW: tile.vidSizeWidth
    readonly property int picH: tile.vidSizeHeight
    readonly property var front: tile.front
    readonly property bool controlling: isAppTile && front !== null && front.isAppCtrl === true
    property bool showOrigSize: false
    readonly property bool isFullScreen: visibility === Window.FullScreen
    property bool isFlickable: showOrigSize && (picW > width || picH > height)
    property bool toolFlagDropped: false
    property bool handedBack: false

    title: tile.displayName(item.name)
    color: "black"
    flags: Qt.Tool | Qt.WindowTitleHint | Qt.WindowSystemMenuHint | Qt.WindowCloseButtonHint
           | Qt.WindowStaysOnTopHint

    // Over the tile, centred on it, inside the main window's screen.
    function placeOverTile() {
        var centre = tile.mapToGlobal(tile.width / 2, tile.height / 2)
        var s = tile.Screen
        var nx = Math.round(centre.x - width / 2)
        var ny = Math.round(centre.y - height / 2)
        if (s.width > 0 && s.height > 0) {
            nx = Math.max(s.virtualX, Math.min(nx, s.virtualX + s.width - width))
            ny = Math.max(s.virtualY, Math.min(ny, s.virtualY + s.height - height))
        }
        x = nx
        y = ny
    }

    Component.onCompleted: {
        width = picW
        height = picH
        placeOverTile()
        videoOutput.source = null
        popOutput.source = item
        visible = true
        requestActivate()
    }
    onActiveChanged: if (active) popCtrl.forceActiveFocus()
    onClosing: handBack()
    onVisibilityChanged: {
        if (visibility !== Window.FullScreen && toolFlagDropped) {
            toolFlagDropped = false
            flags = (flags & ~0xff) | Qt.Tool
        }
    }
    onWidthChanged: followFullScreenSize()
    onHeightChanged: followFullScreenSize()

    // Gives the item back to the tile and unloads the window.
    function handBack() {
        if (handedBack)
            return
        handedBack = true
        popOutput.source = null
        videoOutput.source = item
        // Unloaded once the event that closed it has been delivered.
        visible = false
        Qt.callLater(unload)
    }

    function unload() {
        popOutLoader.active = false
    }

    function followFullScreenSize() {
        if (isFullScreen && isAppTile)
            showOrigSize = width > picW && height > picH
    }

    function toggleFullScreen() {
        if (isFullScreen)
            fitWindow()
        else
            showFull()
    }

    function showFull() {
        if (Qt.platform.os === "osx") {
            showMaximized()
            return
        }
        // Window managers keep tool windows out of full screen.
        if ((flags & 0xff) === Qt.Tool) {
            flags = (flags & ~0xff) | Qt.Window
            toolFlagDropped = true
        }
        showFullScreen()
    }

    function fitWindow() {
        showOrigSize = false
        showNormal()
        width = picW
        height = picH
    }

    function zoomClicked() {
        if (!isFullScreen && (!isAppTile || showOrigSize || width > picW || height > picH))
            fitWindow()
        else
            showOrigSize = !showOrigSize
    }

    Connections {
        target: popOutWindow.item
        function onHasVideoChanged(state) {
            if (!state)
                popOutWindow.handBack()
        }
        function onVidSizeChanged(size) {
            if (!popOutWindow.isFullScreen) {
                popOutWindow.width = size.width
                popOutWindow.height = size.height
            }
        }
    }

    // No black bars outside full screen: the window follows the drawn picture.
    Timer {
        id: snapTimer
        objectName: "popOutSnapTimer"
        interval: 500
        repeat: true
        running: true
        onTriggered: {
            if (popOutWindow.isFullScreen || popOutWindow.isFlickable)
                return
            // A resize the window system has not answered yet: the picture
            // is still laid out at the old size, which would undo it.
            if (popOutWindow.contentItem.width !== popOutWindow.width
                    || popOutWindow.contentItem.height !== popOutWindow.height)
                return
            var r = popOutput.contentRect
            if (r.width <= 0 || r.height <= 0)
                return
            if (Math.abs(popOutWindow.width - r.width) > 1 || Math.abs(popOutWindow.height - r.height) > 1) {
                popOutWindow.width = r.width
                popOutWindow.height = r.height
            }
        }
    }

    // The black margins beside and above the picture.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onPositionChanged: popBar.doShow()
        onClicked: popBar.doShow()
    }

    Flickable {
        id: popFlick
        objectName: "popOutFlickable"
        anchors.centerIn: parent
        width: (popOutWindow.isFullScreen && popOutWindow.showOrigSize)
               ? Math.min(parent.width, popOutWindow.picW) : parent.width
        height: (popOutWindow.isFullScreen && popOutWindow.showOrigSize)
                ? Math.min(parent.height, popOutWindow.picH) : parent.height
        clip: true
        contentWidth: !popOutWindow.tile.isFullView ? 5 * height
                      : (popOutWindow.isFlickable ? popOutWindow.picW : width)
        contentHeight: popOutWindow.isFlickable ? popOutWindow.picH : height
        boundsBehavior: Flickable.StopAtBounds
        interactive: popOutWindow.isFlickable || !popOutWindow.tile.isFullView

        VideoOutput {
            id: popOutput
            objectName: "popOutVideoOutput"
            width: popFlick.contentWidth
            height: popFlick.contentHeight
            fillMode: VideoOutput.PreserveAspectFit

            // The picture where the scene graph cannot run VideoOutput's shaders.
            VideoPicture {
                output: popOutput
                x: popOutput.contentRect.x
                y: popOutput.contentRect.y
                width: popOutput.contentRect.width
                height: popOutput.contentRect.height
            }

            AppShareCtrlArea {
                id: popCtrl
                objectName: "popOutCtrlArea"
                x: popOutput.contentRect.x
                y: popOutput.contentRect.y
                width: popOutput.contentRect.width
                height: popOutput.contentRect.height
                isAppTile: popOutWindow.isAppTile
                pictureWidth: popOutWindow.picW
                overlayBar: popBar
                barHovered: popBar.hovered || popVideoButtons.hovered
                readonly property real edge: 2 * SCREEN_SCALE

                onPositionChanged: {
                    if (!popOutWindow.controlling || mouse.x < edge || mouse.y < edge
                            || mouse.x > width - edge || mouse.y > height - edge)
                        popBar.doShow()
                }
                onDoubleClicked: if (!popOutWindow.controlling) popOutWindow.toggleFullScreen()
                Keys.onPressed: {
                    if (popOutWindow.controlling)
                        return
                    if (event.key === Qt.Key_Escape) {
                        if (popOutWindow.isFullScreen)
                            popOutWindow.fitWindow()
                        else
                            popOutWindow.handBack()
                        event.accepted = true
                    } else if (event.key === Qt.Key_F11) {
                        popOutWindow.toggleFullScreen()
                        event.accepted = true
                    }
                }

                AppShareCursorImage {
                    enabled: popOutWindow.isAppTile
                    visible: popOutWindow.isAppTile && cursorPos.x !== 0 && cursorPos.y !== 0
                    cursorPos: popOutWindow.item.cursorPos
                    cursorOffs: popOutWindow.item.cursorOffs
                    scale: popCtrl.scale
                }
            }
        }
    }

    Item {
        id: popPicture
        x: popFlick.x + ((popOutWindow.isFlickable || !popOutWindow.tile.isFullView) ? 0 : popOutput.contentRect.x)
        y: popFlick.y + ((popOutWindow.isFlickable || !popOutWindow.tile.isFullView) ? 0 : popOutput.contentRect.y)
        width: (popOutWindow.isFlickable || !popOutWindow.tile.isFullView) ? popFlick.width : popOutput.contentRect.width
        height: (popOutWindow.isFlickable || !popOutWindow.tile.isFullView) ? popFlick.height : popOutput.contentRect.height
    }

    Rectangle {
        anchors.fill: popPicture
        color: Style.overlayButtonsBG
        visible: popOutWindow.isAppTile && popOutWindow.front !== null && popOutWindow.front.isShare === true
    }

    FlashOverlay {
        anchors.fill: popPicture
        videoItem: popOutWindow.item
        isAppTile: popOutWindow.isAppTile
    }

    VideoButtonBar {
        id: popVideoButtons
        objectName: "popOutVideoButtons"
        anchors.left: popPicture.left
        anchors.right: popPicture.right
        anchors.bottom: popPicture.bottom
        tileRole: popOutWindow.tile.role
        enabled: popOutWindow.isAppTile && popOutWindow.front !== null && popOutWindow.front.isVideoplay === true
        show: popBar.show
        iconScale: popBar.iconScale
        ctrlArea: popCtrl
    }

    OverlayButtonBar {
        id: popBar
        objectName: "popOutOverlayButtons"
        anchors.left: popPicture.left
        anchors.top: popPicture.top
        anchors.bottom: popVideoButtons.top
        videoItem: popOutWindow.item
        isAppTile: popOutWindow.isAppTile
        ctrlArea: popCtrl
        fullScreenIcon.image.source: popOutWindow.isFullScreen ? "svg/no_full_screen.svg" : "svg/full_screen.svg"
        zoomIcon.image.source: popOutWindow.showOrigSize ? "svg/orig_size_orange.svg" : "svg/orig_size.svg"
        zoomIcon.show: (!popOutWindow.isAppTile && popOutWindow.isFullScreen) || popOutWindow.showOrigSize
                       || popOutWindow.width !== popOutWindow.picW || popOutWindow.height !== popOutWindow.picH
        onFullScreenClicked: popOutWindow.toggleFullScreen()
        onZoomClicked: popOutWindow.zoomClicked()
    }

    BorderImage {
        anchors.left: popBar.right
        anchors.leftMargin: -5
        anchors.right: popPicture.right
        anchors.rightMargin: -5
        anchors.top: popPicture.top
        anchors.topMargin: -2
        anchors.bottom: popPicture.bottom
        anchors.bottomMargin: -7
        source: "png/inner_shadow.png"
        opacity: 0.3
        border.left: sourceSize.width / 2 - 1
        border.right: sourceSize.width / 2 - 1
        border.top: sourceSize.height / 2 - 1
        border.bottom: sourceSize.height / 2 - 1
    }
}
