import QtQuick 2.12

// The second Tarvel arrangement: the unzoomed tiles share the top row, the
// third and later ones fill the bottom row; two tiles can stay zoomed.
VideoAreaTarvel {
    zoomKeepCount: 2

    function placeTile(i, tile, place, cell, offsetX, offsetY, anyZoomed) {
        var w = cell.w
        var h = cell.h
        if (i >= 2)
            return { x: Math.floor(cellX(i - 2, w, offsetX)), y: Math.floor(2 * h + 2 * spacing + 2 * offsetY) }
        if (tile.isZoomed || anyZoomed)
            return placeZoomTile(tile, place, cell, offsetX, offsetY)
        tile.resize(1.2 * h * 5 / 3, 1.2 * h)
        return { x: Math.floor(1.23 * place.c * w + margin + spacing * place.c + offsetX + w / 4 + spacing),
                 y: Math.floor(offsetY + h / 2.5) }
    }
}
