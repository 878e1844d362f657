import QtQuick 2.15
import QtGraphicalEffects 1.15
import ItemGlow 1.0

// A glow around `source` while `show`; the effect is loaded on first use.
Loader {
    id: highlight

    property Item source
    property real radius: 16 * SCREEN_SCALE
    property int samples: 32
    property real spread: 0.5
    property color color: "white"
    property real maxOpacity: 1
    property bool show: false

    anchors.fill: source
    asynchronous: true
    active: false
    opacity: maxOpacity * (show ? 1 : 0)
    onShowChanged: active = true

    // The software scene graph runs no shaders: there the glow is drawn on
    // the CPU.
    sourceComponent: GraphicsInfo.api === GraphicsInfo.Software ? cpuGlow : shaderGlow

    Component {
        id: shaderGlow
        Glow {
            source: highlight.source
            radius: highlight.radius
            samples: highlight.samples
            spread: highlight.spread
            color: highlight.color
        }
    }
    Component {
        id: cpuGlow
        ItemGlow {
            source: highlight.source
            radius: highlight.radius
            spread: highlight.spread
            color: highlight.color
        }
    }
}
