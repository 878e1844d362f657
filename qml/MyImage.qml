import QtQuick 2.15

// Pictures (SVG above all) are rasterised at the screen's pixel ratio.
Image {
    id: image

    // Before the first picture is painted, the item's own size stands in.
    function fixSourceSize() {
        var w = paintedWidth > 0 ? paintedWidth : width
        var h = paintedHeight > 0 ? paintedHeight : height
        if (w > 0 && h > 0)
            sourceSize = Qt.size(w * IMAGE_SCALE, h * IMAGE_SCALE)
    }

    Component.onCompleted: fixSourceSize()
    onSourceChanged: fixSourceSize()
}
