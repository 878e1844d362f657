import QtQuick 2.15
import MyVideo 1.0

// A nine-patch glow around the item it fills, pulsing while active.
BorderImage {
    id: glow

    property bool isActive: false
    property real glowSize: 80
    property real glowStrenght: 0.8
    // The pulse steps with the frame clock (ten times a second, or with the
    // pictures), not as an animation: one would draw frames as fast as the
    // display takes them, for less than a colour step a frame. All glows
    // pulse in one phase, so glows of one opacity are drawn together (on a
    // software renderer each separate draw costs more than its pixels).
    property bool pulsing: false

    function pulseOpacity(time) {
        var phase = (time % 4000) / 2000
        return glowStrenght * (1 - 0.2 * (phase < 1 ? phase : 2 - phase))
    }
    function startPulse() {
        if (pulsing)
            return
        FrameClock.holdTicks(true)
        pulsing = true
        opacity = pulseOpacity(FrameClock.time)
    }
    function stopPulse() {
        if (!pulsing)
            return
        pulsing = false
        FrameClock.holdTicks(false)
    }

    source: "png/glow_round.png"
    border { left: 100; top: 100; right: 100; bottom: 100 }
    anchors.fill: parent
    anchors.margins: -glowSize
    visible: parent ? parent.visible : false
    opacity: 0

    states: State {
        name: "active"
        when: glow.isActive
    }
    transitions: [
        Transition {
            to: "active"
            SequentialAnimation {
                // into the pulse where it stands when the fade ends
                NumberAnimation { target: glow; property: "opacity"; to: glow.pulseOpacity(FrameClock.time + 200); duration: 200; easing.type: Easing.InOutSine }
                ScriptAction { script: glow.startPulse() }
            }
        },
        Transition {
            from: "active"
            SequentialAnimation {
                ScriptAction { script: glow.stopPulse() }
                NumberAnimation { target: glow; property: "opacity"; to: 0; duration: 1000 }
            }
        }
    ]

    Connections {
        target: glow.pulsing ? FrameClock : null
        function onTicked() { glow.opacity = glow.pulseOpacity(FrameClock.time) }
    }
    Component.onDestruction: stopPulse()
}
