import QtQuick 2.12
import QtGraphicalEffects 1.12
import ItemGlow 1.0

// Briefly shows a large icon over a tile when its participant's state changes.
Item {
    id: flashOverlay

    property var videoItem: null
    property bool isAppTile: false
    readonly property var front: typeof MyKorvan !== "undefined" ? MyKorvan : null
    readonly property var participants: typeof ParticipantListModel !== "undefined" ? ParticipantListModel : null
    readonly property int num: videoItem ? videoItem.num : -1
    property alias image: picture
    readonly property bool running: fadeAnim.running || scaleAnim.running

    function audioPicture(state) {
        return state === 0 ? "svg/off.svg" : (state === 1 ? "svg/hand1_w_border.svg" : "svg/microphone_blue.svg")
    }

    function flash(src) {
        if (!enabled)
            return
        if (typeof src === "string")
            picture.source = src
        blurLoader.active = true
        fadeAnim.restart()
        scaleAnim.restart()
    }

    Connections {
        target: flashOverlay.front
        ignoreUnknownSignals: true
        function onOwnAudioStateChanged(state) {
            if (flashOverlay.num === 0)
                flashOverlay.flash(flashOverlay.audioPicture(state))
        }
        function onIsAppCtrlChanged(state) {
            if (flashOverlay.isAppTile)
                flashOverlay.flash(state ? "svg/allow_control_orange.svg" : "svg/allow_control_grey.svg")
        }
    }
    Connections {
        target: flashOverlay.participants
        ignoreUnknownSignals: true
        function onAudioStateChanged(n, state) {
            if (n !== 0 && n === flashOverlay.num)
                flashOverlay.flash(flashOverlay.audioPicture(state))
        }
    }
    Connections {
        target: flashOverlay.videoItem
        ignoreUnknownSignals: true
        function onHasVideoChanged(state) {
            if (!state)
                flashOverlay.flash("svg/off.svg")
            else
                flashOverlay.flash(flashOverlay.isAppTile ? "svg/app_sharing.svg" : "svg/camera_blue.svg")
        }
    }

    Item {
        id: flashItem
        anchors.centerIn: parent
        width: Math.max(100 * SCREEN_SCALE, 0.6 * flashOverlay.width)
        height: Math.max(100 * SCREEN_SCALE, 0.6 * flashOverlay.height)
        opacity: 0
        scale: 0.5

        Loader {
            id: blurLoader
            objectName: "blurLoader"
            anchors.fill: parent
            active: false
            // The software scene graph runs no shaders: there the blur is
            // drawn on the CPU.
            sourceComponent: GraphicsInfo.api === GraphicsInfo.Software ? cpuBlur : shaderBlur
        }
        Component {
            id: shaderBlur
            GaussianBlur {
                source: picture
                radius: 16 * SCREEN_SCALE
                samples: 32
                deviation: 6
            }
        }
        Component {
            id: cpuBlur
            ItemGlow {
                source: picture
                radius: 16 * SCREEN_SCALE
            }
        }
        MyImage {
            id: picture
            anchors.fill: parent
            fillMode: Image.PreserveAspectFit
        }
    }

    SequentialAnimation {
        id: fadeAnim
        NumberAnimation { target: flashItem; property: "opacity"; from: 0; to: 0.5; duration: 200; easing.type: Easing.InOutQuad }
        NumberAnimation { target: flashItem; property: "opacity"; from: 0.5; to: 0; duration: 800; easing.type: Easing.OutQuad }
    }
    NumberAnimation {
        id: scaleAnim
        target: flashItem
        property: "scale"
        from: 0.5
        to: 1
        duration: 1000
    }
}
