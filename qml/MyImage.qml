import QtQuick 2.15

// Pictures (SVG above all) are rasterised at the screen's pixel ratio.
Image {
    id: image

    function fixSourceSize() {
        if (paintedWidth > 0 && paintedHeight > 0)
            sourceSize = Qt.size(paintedWidth * IMAGE_SCALE, paintedHeight * IMAGE_SCALE)
    }

    Component.onCompleted: fixSourceSize()
    onSourceChanged: fixSourceSize()
}
