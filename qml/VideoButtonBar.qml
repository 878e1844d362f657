import QtQuick 2.12
import QtGraphicalEffects 1.12
import ItemGlow 1.0
import "Style.js" as Style

// Stop, pause and seek for the video file the user plays into the conference.
Rectangle {
    id: videoButtons

    property string tileRole: ""
    property bool show: false
    property real iconScale: 1
    property var ctrlArea: null
    readonly property var front: typeof MyKorvan !== "undefined" ? MyKorvan : null
    property bool isPlaying: true
    // The pointer rests on the bar's controls: the bars do not hide under it.
    readonly property bool hovered: visible && height > 0 && (stopIcon.containsMouse || pauseIcon.containsMouse
                                                               || sliderHover.containsMouse)
    property alias stopIcon: stopIcon
    property alias pauseIcon: pauseIcon
    property alias timeLine: timeLine

    visible: tileRole === "APP" && front !== null && front.isVideoplay === true
    height: (enabled && show) ? Math.floor(80 * SCREEN_SCALE * iconScale) : 0
    Behavior on height { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
    clip: true
    color: Style.overlayButtonsBG

    // "mm:ss"; minutes keep counting past an hour.
    function formatTime(ms) {
        var total = Math.max(0, Math.floor(ms / 1000))
        var m = Math.floor(total / 60)
        var s = total % 60
        return (m < 10 ? "0" : "") + m + ":" + (s < 10 ? "0" : "") + s
    }

    onShowChanged: if (show) glowLoader.active = true
    Component.onCompleted: if (front) timeLine.value = front.videoplayTime

    Connections {
        target: videoButtons.front
        ignoreUnknownSignals: true
        function onVideoplayTimeChanged(time) {
            if (!timeLine.changed)
                timeLine.value = time
        }
    }

    Loader {
        id: glowLoader
        objectName: "glowLoader"
        anchors.fill: row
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
                source: row
                radius: Math.floor(36 * SCREEN_SCALE * videoButtons.iconScale)
                samples: 32
                spread: 0.5
                color: Qt.lighter(Style.korvanBlue)
            }
            Glow {
                anchors.fill: parent
                source: row
                radius: Math.floor(5 * SCREEN_SCALE * videoButtons.iconScale)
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
                source: row
                radius: Math.floor(36 * SCREEN_SCALE * videoButtons.iconScale)
                spread: 0.5
                color: Qt.lighter(Style.korvanBlue)
            }
            ItemGlow {
                anchors.fill: parent
                source: row
                radius: Math.floor(5 * SCREEN_SCALE * videoButtons.iconScale)
                color: "#aaffffff"
            }
        }
    }

    Row {
        id: row
        height: Math.floor(80 * SCREEN_SCALE * videoButtons.iconScale)
        anchors.left: parent.left
        anchors.top: parent.top

        OverlayBarIcon {
            id: stopIcon
            objectName: "stopIcon"
            horizontal: true
            y: inset
            iconScale: videoButtons.iconScale
            ctrlArea: videoButtons.ctrlArea
            image.source: "svg/stop.svg"
            onClicked: if (videoButtons.front) videoButtons.front.slot_stop_videoplay()
        }
        OverlayBarIcon {
            id: pauseIcon
            objectName: "pauseIcon"
            horizontal: true
            y: inset
            iconScale: videoButtons.iconScale
            ctrlArea: videoButtons.ctrlArea
            image.source: videoButtons.isPlaying ? "svg/pause.svg" : "svg/play.svg"
            onClicked: {
                var f = videoButtons.front
                if (!f)
                    return
                if (videoButtons.isPlaying)
                    f.slot_pause_videoplay()
                else
                    f.slot_resume_videoplay()
                videoButtons.isPlaying = !videoButtons.isPlaying
            }
        }
    }

    Slider {
        id: timeLine
        objectName: "timeLine"
        anchors.left: row.right
        anchors.right: parent.right
        anchors.rightMargin: Math.floor(10 * SCREEN_SCALE * videoButtons.iconScale)
        anchors.verticalCenter: row.verticalCenter
        numTics: 0
        animation.duration: 0
        description: ""
        textField.text: "Time: " + videoButtons.formatTime(value) + " / " + videoButtons.formatTime(maxValue)
        textField.color: Style.listBGColor
        textField.style: Text.Outline
        textField.styleColor: Style.iconTextColor
        maxValue: videoButtons.front ? videoButtons.front.videoplayDuration : 0
        // `changed` stays set from the user's first move until the seek.
        onSelected: {
            if (videoButtons.front)
                videoButtons.front.videoplayTime = value
            changed = false
        }

        // Keeps the hover bar from hiding while the pointer is over the slider.
        MouseArea {
            id: sliderHover
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            propagateComposedEvents: true
            onEntered: if (videoButtons.ctrlArea) videoButtons.ctrlArea.hoverHideTimer.stop()
        }
    }
}
