import QtQuick 2.15
import MyVideo 1.0
import "MyHelpers.js" as My

// A nine-patch glow around the item it fills, pulsing while active.
BorderImage {
    id: glow

    property bool isActive: false
    property real glowSize: 80
    property real glowStrenght: 0.8
    // The holder applies the pulse (as the opacity of a layer that holds
    // several glows); this glow then only fades in to 1 and out to 0.
    property bool pulseOutside: false
    // How far the glow shows, 0 to 1: it fades in over 200 ms and out over
    // 1000 ms. Fade and pulse step with the frame clock (ten times a second,
    // or with the pictures), not as animations: one would draw frames as
    // fast as the display takes them, for less than a colour step a frame.
    // All glows pulse in one phase, so glows of one opacity are drawn
    // together (on a software renderer each separate draw costs more than
    // its pixels).
    property real fade: 0
    property bool ticking: false
    property real fadeFrom: 0
    property double fadeStart: 0

    function pulseOpacity(time) {
        return pulseOutside ? 1 : My.glowPulse(time, glowStrenght)
    }
    function hold(on) {
        if (on === ticking)
            return
        ticking = on
        FrameClock.holdTicks(on)
    }
    function step() {
        var time = FrameClock.time
        var x = Math.min(1, Math.max(0, (time - fadeStart) / (isActive ? 200 : 1000)))
        fade = isActive ? fadeFrom + (1 - fadeFrom) * (0.5 - 0.5 * Math.cos(Math.PI * x)) : fadeFrom * (1 - x)
        opacity = fade * pulseOpacity(time)
        hold(isActive || fade > 0)
    }

    source: "png/glow_round.png"
    border { left: 100; top: 100; right: 100; bottom: 100 }
    anchors.fill: parent
    anchors.margins: -glowSize
    visible: parent ? parent.visible : false
    opacity: 0

    onIsActiveChanged: {
        hold(true) // sets the clock's time to now
        fadeFrom = fade
        fadeStart = FrameClock.time
        step()
    }
    Connections {
        target: glow.ticking ? FrameClock : null
        function onTicked() { glow.step() }
    }
    Component.onDestruction: hold(false)
}
