import QtQuick 2.12
import QtGraphicalEffects 1.12
import ItemGlow 1.0
import "Style.js" as Style

// The icon column along a tile's left edge: full screen, zoom, microphone.
Rectangle {
    id: overlayButtons

    property var videoItem: null
    property bool isAppTile: false
    property var ctrlArea: null
    readonly property var front: typeof MyKorvan !== "undefined" ? MyKorvan : null
    readonly property var participants: typeof ParticipantListModel !== "undefined" ? ParticipantListModel : null
    readonly property int roleLevel: typeof moderator !== "undefined" ? moderator : 3
    readonly property int num: videoItem ? videoItem.num : -1

    property real maxWidth: Math.floor(80 * SCREEN_SCALE * iconScale)
    property real requiredHeight: ((fullScreenIcon.show ? 1 : 0) + (zoomIcon.show ? 1 : 0)
                                   + (micIcon.show ? 1 : 0)) * 60 * SCREEN_SCALE
    property real iconScale: (requiredHeight <= 0 || height >= requiredHeight) ? 1 : height / requiredHeight
    property bool show: false
    property bool showStateLocked: false
    // The pointer rests on one of the icons: the bar does not hide under it.
    readonly property bool hovered: width > 0 && (fullScreenIcon.containsMouse || zoomIcon.containsMouse
                                                  || micIcon.containsMouse)
    property alias fullScreenIcon: fullScreenIcon
    property alias zoomIcon: zoomIcon
    property alias micIcon: micIcon

    signal fullScreenClicked()
    signal zoomClicked()

    width: (enabled && show) ? maxWidth : 0
    Behavior on width { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
    clip: true
    visible: width > 0
    color: Style.overlayButtonsBG

    function doShow() {
        if (ctrlArea)
            ctrlArea.hoverHideTimer.stop()
        showStateLocked = false
        show = true
    }

    function audioStateOf(n) {
        if (n === 0)
            return front ? front.ownAudioState : 0
        return participants ? participants.getAudioState(n) : 0
    }

    onShowChanged: if (show) glowLoader.active = true
    onEnabledChanged: micIcon.audioState = audioStateOf(num)
    onNumChanged: micIcon.audioState = audioStateOf(num)
    Component.onCompleted: micIcon.audioState = audioStateOf(num)

    Connections {
        target: overlayButtons.front
        ignoreUnknownSignals: true
        function onOwnAudioStateChanged(state) {
            if (overlayButtons.num === 0)
                micIcon.audioState = state
        }
    }
    Connections {
        target: overlayButtons.participants
        ignoreUnknownSignals: true
        function onAudioStateChanged(n, state) {
            if (n !== 0 && n === overlayButtons.num)
                micIcon.audioState = state
        }
    }

    Loader {
        id: glowLoader
        objectName: "glowLoader"
        anchors.fill: column
        active: false
        // The software scene graph runs no shaders: there the glows are
        // drawn on the CPU.
        sourceComponent: GraphicsInfo.api === GraphicsInfo.Software ? cpuGlows : shaderGlows
    }
    Component {
        id: shaderGlows
        Item {
            Glow {
                anchors.fill: parent
                source: column
                radius: Math.floor(36 * SCREEN_SCALE * overlayButtons.iconScale)
                samples: 32
                spread: 0.5
                color: Qt.lighter(Style.korvanBlue)
            }
            Glow {
                anchors.fill: parent
                source: column
                radius: Math.floor(5 * SCREEN_SCALE * overlayButtons.iconScale)
                samples: 10
                color: "#aaffffff"
            }
        }
    }
    Component {
        id: cpuGlows
        Item {
            ItemGlow {
                anchors.fill: parent
                source: column
                radius: Math.floor(36 * SCREEN_SCALE * overlayButtons.iconScale)
                spread: 0.5
                color: Qt.lighter(Style.korvanBlue)
            }
            ItemGlow {
                anchors.fill: parent
                source: column
                radius: Math.floor(5 * SCREEN_SCALE * overlayButtons.iconScale)
                color: "#aaffffff"
            }
        }
    }

    Column {
        id: column
        width: overlayButtons.maxWidth
        anchors.top: parent.top
        anchors.left: parent.left

        OverlayBarIcon {
            id: fullScreenIcon
            objectName: "fullScreenIcon"
            x: inset
            iconScale: overlayButtons.iconScale
            ctrlArea: overlayButtons.ctrlArea
            image.source: "svg/full_screen.svg"
            onClicked: overlayButtons.fullScreenClicked()
        }
        OverlayBarIcon {
            id: zoomIcon
            objectName: "zoomIcon"
            x: inset
            iconScale: overlayButtons.iconScale
            ctrlArea: overlayButtons.ctrlArea
            image.source: "svg/zoom.svg"
            onClicked: overlayButtons.zoomClicked()
        }
        OverlayBarIcon {
            id: micIcon
            objectName: "micIcon"
            property int audioState: 0
            x: inset
            iconScale: overlayButtons.iconScale
            ctrlArea: overlayButtons.ctrlArea
            show: !overlayButtons.isAppTile && (overlayButtons.num === 0 || overlayButtons.roleLevel > 3)
            image.source: "svg/microphone_blue.svg"

            // Its picture size is bound, not refreshed on each change of the
            // picture (that fed back into the picture's own binding).
            Image {
                id: micBadge
                objectName: "micBadge"
                readonly property bool isHand: micIcon.audioState === 1
                visible: micIcon.audioState !== 2
                source: micIcon.audioState === 0 ? "svg/off.svg" : (isHand ? "svg/hand1_w_border.svg" : "")
                width: micIcon.iconSize * (isHand ? 0.7 : 0.6)
                height: width
                sourceSize: Qt.size(Math.max(1, width * IMAGE_SCALE), Math.max(1, height * IMAGE_SCALE))
                anchors.right: micIcon.image.right
                anchors.bottom: micIcon.image.bottom
                fillMode: Image.PreserveAspectFit
            }

            onClicked: {
                var f = overlayButtons.front
                if (!f)
                    return
                if (overlayButtons.num === 0)
                    f.slot_sendAudio(f.ownAudioState === 0)
                else
                    f.slot_remoteAudio(overlayButtons.num, audioState !== 2)
            }
        }
    }
}
