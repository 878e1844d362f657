import QtQuick 2.12
import "MyHelpers.js" as My

// The camera tiles of the Tarvel edition on a fixed three-by-three grid over
// a background picture. Tiles beyond the nine cells stay out of the layout.
VideoArea {
    id: vidAreaTarvel

    // Tiles from this index on lose their zoom when another tile zooms.
    property int zoomKeepCount: 3

    margin: 50 * SCREEN_SCALE
    spacing: 15 * iconScale * SCREEN_SCALE
    useHeight: Math.max(height, minFrameSize)

    vidFramesRepeater.delegate: Component {
        VideoFrameTarvel {
            area: vidAreaTarvel
            vidID: index
            role: "VIDEO"
            x: 200 * SCREEN_SCALE
            y: 100 * SCREEN_SCALE
            z: 1
        }
    }

    Image {
        objectName: "tarvelBackground"
        source: "png/Hintergrund_Tarvel.png"
        x: 30
        y: 20
        z: 0
    }

    function eraseZoom(all) {
        var active = getActiveFrames()
        for (var i = 0; i < active.length; ++i) {
            if (all || i >= zoomKeepCount)
                active[i].isZoomed = false
        }
    }

    function calc_frame_tiles(active_frames) {
        var tiles = []
        for (var i = 0; i < active_frames.length; ++i) {
            var zoom = active_frames[i].isZoomed ? 1 : 0
            tiles.push({ cols: 1 + zoom, rows: 1 + zoom, zoom: zoom, idx: i })
        }
        return tiles
    }

    // Placement {c, r} by tile index on a grid that grows once, to 3 by 3.
    function placeOnFixedGrid(tiles) {
        var grid
        var places = []
        var todo = tiles.slice()
        while (todo.length > 0) {
            var n = find_next(todo)
            var t = todo[n]
            todo.splice(n, 1)
            if (!grid)
                grid = My.alloc2d(t.cols, t.rows, false)
            var p = find_matching_space(grid, t)
            if (p === undefined && (grid.length < 3 || grid[0].length < 3)) {
                My.resize2d(grid, 3, 3, false)
                p = find_matching_space(grid, t)
            }
            if (p === undefined)
                continue
            places[t.idx] = p
            for (var dc = 0; dc < t.cols; ++dc)
                for (var dr = 0; dr < t.rows; ++dr)
                    grid[p.c + dc][p.r + dr] = true
        }
        return places
    }

    function cellX(c, w, offsetX) {
        return c * w + margin + spacing * c + offsetX
    }

    function placeZoomTile(tile, place, cell, offsetX, offsetY) {
        var w = cell.w
        var h = cell.h
        if (tile.isZoomed) {
            tile.resize(1.6 * h * 5 / 3, 1.6 * h)
            return { x: Math.floor(cellX(place.c, w, offsetX) + 106),
                     y: offsetY > 0 ? Math.floor(place.r * h + spacing + offsetY + 35)
                                    : Math.floor(place.r * h + spacing * place.r + offsetY) }
        }
        tile.resize(h / 1.3 * 5 / 3, h / 1.3)
        return { x: Math.floor(cellX(place.c, w, offsetX) - 18),
                 y: Math.floor(place.r * h / 1.3 + margin + spacing * place.r + offsetY) }
    }

    // Where tile i goes; anyZoomed tells whether some visible tile is zoomed.
    function placeTile(i, tile, place, cell, offsetX, offsetY, anyZoomed) {
        var w = cell.w
        var h = cell.h
        if (i >= 3)
            return { x: Math.floor(cellX(place.c, w, offsetX)), y: Math.floor(2 * h + 2 * spacing + 2 * offsetY) }
        if (tile.isZoomed || anyZoomed)
            return placeZoomTile(tile, place, cell, offsetX, offsetY)
        if (i === 0)
            return { x: Math.floor(cellX(1, w, offsetX)), y: Math.floor(place.r * h + spacing * place.r + offsetY) }
        return { x: Math.floor(cellX(place.c - 1, w, offsetX) + w / 2 + spacing), y: Math.floor(h + spacing + offsetY) }
    }

    function rearrange() {
        if (!vidFrames)
            return
        var active = getActiveFrames()
        if (active.length === 0)
            return
        var tiles = calc_frame_tiles(active)
        var places = placeOnFixedGrid(tiles)
        var cellW = (useWidth - 2 * margin - 2 * spacing) / 3
        var cellH = (useHeight - 2 * spacing) / 3
        var cell = { w: 0, h: 0 }
        var anyZoomed = false
        var i
        for (i = 0; i < tiles.length; ++i) {
            var t = tiles[i]
            if (!places[i])
                continue
            var used = active[i].resize(cellW * t.cols + spacing * (t.cols - 1), cellH * t.rows + spacing * (t.rows - 1))
            cell.w = Math.max(cell.w, (used.w - spacing * (t.cols - 1)) / t.cols)
            cell.h = Math.max(cell.h, (used.h - spacing * (t.rows - 1)) / t.rows)
            anyZoomed = anyZoomed || active[i].isZoomed
        }
        var offsetX = (useWidth - 2 * margin - 2 * spacing - 3 * cell.w) / 2
        var offsetY = (useHeight - 2 * spacing - 3 * cell.h) / 2
        for (i = 0; i < active.length; ++i) {
            if (!places[i])
                continue
            var pos = placeTile(i, active[i], places[i], cell, offsetX, offsetY, anyZoomed)
            active[i].x = pos.x
            active[i].y = pos.y
        }
        anima = false
    }
}
