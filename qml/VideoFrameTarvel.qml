import QtQuick 2.12
import QtMultimedia 5.12
import MyVideo 1.0
import "Style.js" as Style

// A camera tile of the Tarvel editions: a thin border, the name and the
// quality meter over the picture, no overlays. A single click does what a
// double click does on the main view's tiles.
Rectangle {
    id: vid_frame

    property var area: null
    property alias role: vid_item.role
    property alias vidID: vid_item.vidID
    property alias vidSize: vid_item.vidSize
    readonly property int vidSizeWidth: vid_item.vidSize.width
    readonly property int vidSizeHeight: vid_item.vidSize.height
    readonly property bool isPoppedOut: popOutLoader.status === Loader.Ready
    property bool show: vid_item.hasVideo && !isPoppedOut
    property bool isQuadrel: vidSizeHeight > 0 && vidSizeWidth === 5 * vidSizeHeight
    property bool isFullView: true
    property bool isZoomed: false
    property bool isFlickable: false
    property bool allowFlickable: vidSizeWidth > vid_item.width || vidSizeHeight > vid_item.height || isQuadrel
    property real iconScale: area ? area.iconScale : 1
    property real frameScale: iconScale < 1 ? 0.75 : 1
    property int frameWidth: Math.floor(2 * SCREEN_SCALE * frameScale)
    readonly property int innerMargin: Math.floor(8 * SCREEN_SCALE * frameScale)
    readonly property int meterMargin: Math.floor(6 * SCREEN_SCALE * frameScale)
    property int headerHeight: 2 * innerMargin + header_text.height

    color: Style.listBGColor
    clip: true
    opacity: show ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 60 } }
    Behavior on x { enabled: area && area.anima; NumberAnimation { duration: 650; easing.type: Easing.InOutSine } }
    Behavior on y { enabled: area && area.anima; NumberAnimation { duration: 650; easing.type: Easing.InOutSine } }
    Behavior on width { enabled: area && area.anima; NumberAnimation { duration: 650; easing.type: Easing.InOutSine } }
    Behavior on height { enabled: area && area.anima; NumberAnimation { duration: 650; easing.type: Easing.InOutSine } }

    onIsQuadrelChanged: isFullView = true
    onAllowFlickableChanged: if (!allowFlickable) isFlickable = false
    onShowChanged: {
        isFlickable = false
        isZoomed = false
        triggerRearrange()
    }

    // The name before the last "/" holds "first,second": a zoomed tile
    // shows the second field.
    function displayName(name, zoomed) {
        if (!name)
            return ""
        var i = name.lastIndexOf("/")
        var fields = (i < 0 ? name : name.substring(0, i)).split(",")
        var field = fields[zoomed ? 1 : 0]
        return field === undefined ? "" : field
    }

    function toggleZoom() {
        if (!area)
            return
        MyKorvan.slot_cursorpos()
        area.anima = true
        var wasZoomed = isZoomed
        area.eraseZoom(true)
        isZoomed = area.getActiveFrames().length > 1 ? !wasZoomed : false
        area.eraseZoom(false)
        area.rearrange()
    }

    function triggerRearrange() {
        if (!area)
            return
        area.anima = true
        area.rearrange()
    }

    function resize(w, h) {
        var ratio = isFullView ? (vidSizeHeight > 0 ? vidSizeWidth / vidSizeHeight : 1) : 1.6667
        var head = header.anchors.topMargin + header.height
        var side = vid_item.anchors.leftMargin + vid_item.anchors.rightMargin
        var vert = vid_item.anchors.topMargin + vid_item.anchors.bottomMargin
        var used = w / (h - head) < ratio ? { w: w, h: (w - side) / ratio + vert + head }
                                          : { w: (h - head - vert) * ratio + side, h: h }
        width = Math.round(used.w)
        height = Math.round(used.h)
        return used
    }

    function pictureClicked() {
        if (isQuadrel) {
            isFullView = !isFullView
            triggerRearrange()
        } else {
            toggleZoom()
        }
    }

    Item {
        id: header
        anchors.top: parent.top
        anchors.topMargin: innerMargin
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.rightMargin: meterMargin
        height: header_text.height

        MyText {
            id: header_text
            objectName: "headerText"
            anchors.left: parent.left
            anchors.right: qualityMeter.left
            anchors.rightMargin: meterMargin
            color: Style.titleTextColor
            font.pixelSize: Math.floor(16 * SCREEN_SCALE * frameScale)
            clip: true
            textFormat: Text.PlainText
            text: displayName(vid_item.name, isZoomed)
        }

        MyImage {
            id: qualityMeter
            anchors.right: parent.right
            anchors.bottom: header_text.baseline
            visible: vid_item.quality >= 0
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
    }

    Flickable {
        id: flickable
        anchors.fill: vid_item
        clip: true
        contentWidth: !isFullView ? 5 * height : (isFlickable ? vidSizeWidth : width)
        contentHeight: isFlickable ? vidSizeHeight : height
        boundsBehavior: Flickable.StopAtBounds
        interactive: isFlickable || !isFullView
        Behavior on contentX { NumberAnimation { duration: 180; easing.type: Easing.InOutSine } }
        Behavior on contentY { NumberAnimation { duration: 180; easing.type: Easing.InOutSine } }

        VideoOutput {
            id: videoOutput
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

            MouseArea {
                objectName: "pictureMouse"
                anchors.fill: parent
                onClicked: pictureClicked()
            }
        }
    }

    MyDropShadow {
        parent: vid_frame.parent
        z: vid_frame.z - 1
        refObj: vid_frame
    }

    // Kept for the tile's interface; nothing opens it in these editions.
    Loader {
        id: popOutLoader
        active: false
        asynchronous: true
        source: "PopOutVideo.qml"
        visible: status === Loader.Ready
    }
}
