import QtQuick 2.15
import QtQuick.Window 2.15

// A soft shadow under `refObj`.
BorderImage {
    property Item refObj

    // At one device pixel a texel the corners are drawn 1:1 and the sides
    // stretch rows of equal texels: the nearest texel gives the same pixels
    // as filtering, for less work on a software renderer.
    smooth: Screen.devicePixelRatio !== 1

    source: "png/shadow.png"
    border { left: 24; top: 24; right: 24; bottom: 24 }
    width: refObj ? refObj.width + 0.7 * 60 : 0
    height: refObj ? refObj.height + 0.7 * 60 : 0
    x: refObj ? refObj.x + (refObj.width - width) / 2 : 0
    y: refObj ? refObj.y + (refObj.height - height) / 2 + 5 * SCREEN_SCALE : 0
    visible: refObj ? refObj.visible : false
    opacity: refObj ? 0.3 * refObj.opacity * refObj.opacity : 0
}
