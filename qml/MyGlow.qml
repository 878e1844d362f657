import QtQuick 2.15

// A nine-patch glow around the item it fills, pulsing while active.
BorderImage {
    id: glow

    property bool isActive: false
    property real glowSize: 80
    property real glowStrenght: 0.8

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
                NumberAnimation { target: glow; property: "opacity"; to: glow.glowStrenght; duration: 200; easing.type: Easing.InOutSine }
                ScriptAction { script: pulse.start() }
            }
        },
        Transition {
            from: "active"
            SequentialAnimation {
                ScriptAction { script: pulse.stop() }
                NumberAnimation { target: glow; property: "opacity"; to: 0; duration: 1000 }
            }
        }
    ]

    SequentialAnimation {
        id: pulse
        loops: Animation.Infinite
        NumberAnimation { target: glow; property: "opacity"; to: 0.8 * glow.glowStrenght; duration: 2000 }
        NumberAnimation { target: glow; property: "opacity"; to: glow.glowStrenght; duration: 2000 }
    }
}
