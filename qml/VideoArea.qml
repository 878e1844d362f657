import QtQuick 2.12
import MyVideo 1.0
import "MyHelpers.js" as My

// The camera tiles of the conference, placed on an occupancy grid whose cells
// follow the area's shape; larger or zoomed streams take several cells.
Item {
    id: vidArea

    // The host (the conference view) may bind these; the defaults match it.
    property real iconScale: (typeof main !== "undefined" && main && main.iconScale !== undefined)
                             ? main.iconScale : 1
    property real minFrameSize: 100 * SCREEN_SCALE

    property real useWidth: Math.max(width, minFrameSize + 2 * margin)
    property real useHeight: Math.max(height, minFrameSize + 2 * margin)
    property var vidFrames: []
    property bool anima: false
    property real margin: 0
    property real spacing: 20 * iconScale * SCREEN_SCALE
    property alias vidFramesRepeater: repeater
    property alias glowLayer: glowLayer

    // The tiles' voice glows, drawn together into one texture that is drawn
    // again only when a glow fades or a tile moves; the pulse is that
    // texture's opacity. The glows are soft, so the texture has half the
    // resolution and is drawn with the nearest texel (the same to the eye,
    // for less work on a software rasteriser). One glow a tile, each reaching
    // glowMargin beyond its tile. Qt Quick's software renderer repaints only
    // what changed, and a layer counts as changed at every frame: there the
    // glows are drawn as they are.
    Item {
        id: glowLayer
        objectName: "glowLayer"
        readonly property real glowMargin: 80
        // glows fading or shining
        property int shown: 0
        x: -glowMargin
        y: -glowMargin
        width: vidArea.width + 2 * glowMargin
        height: vidArea.height + 2 * glowMargin
        z: -1
        visible: shown > 0
        opacity: My.glowPulse(FrameClock.time, 0.8)
        layer.enabled: visible && GraphicsInfo.api !== GraphicsInfo.Software
        layer.smooth: false
        layer.textureSize: Qt.size(Math.ceil(width / 2), Math.ceil(height / 2))
    }

    onUseWidthChanged: rearrange()
    onUseHeightChanged: rearrange()

    Repeater {
        id: repeater
        model: 0
        delegate: VideoFrame {
            area: vidArea
            vidID: index
            role: "VIDEO"
            x: 200 * SCREEN_SCALE
            y: 100 * SCREEN_SCALE
            z: 1
        }
        onItemAdded: {
            var list = vidFrames.slice()
            list.push(item)
            list.sort(function (a, b) { return b.vidID - a.vidID })
            vidFrames = list
        }
        onItemRemoved: {
            var list = vidFrames.slice()
            var i = list.indexOf(item)
            if (i >= 0)
                list.splice(i, 1)
            vidFrames = list
        }
    }

    function getActiveFrames() {
        var active = []
        if (!vidFrames)
            return active
        for (var i = 0; i < vidFrames.length; ++i) {
            if (vidFrames[i].show)
                active.push(vidFrames[i])
        }
        return active
    }

    // Cells (cols x rows) each visible tile takes; only the largest stream,
    // or the two largest when equal, keeps a multi-cell tile.
    function calc_frame_tiles(active_frames) {
        var S = SCREEN_SCALE
        var tiles = []
        var i
        var small = Math.min(width, height) <= 361 * S
                || (height > width && height <= 581 * S)
                || width <= 481 * S
        var minW = Infinity
        var minH = Infinity
        // Sizes straight from the items: this may run inside a size change
        // before the tiles' bindings have followed it.
        var sizes = []
        for (i = 0; i < active_frames.length; ++i) {
            sizes.push(active_frames[i].vidSize)
            minW = Math.min(minW, sizes[i].width)
            minH = Math.min(minH, sizes[i].height)
        }
        // A stream without a size yet counts as one cell.
        var sized = minW > 0 && minH > 0
        for (i = 0; i < active_frames.length; ++i) {
            var f = active_frames[i]
            var zoom = f.isZoomed ? 1 : 0
            if (small || !sized)
                tiles.push({ cols: 1 + zoom, rows: 1 + zoom, zoom: zoom, idx: i })
            else
                tiles.push({ cols: Math.round(sizes[i].width / minW),
                             rows: Math.round(sizes[i].height / minH), zoom: zoom, idx: i })
        }
        if (small || !sized)
            return tiles

        var order = []
        for (i = 0; i < tiles.length; ++i)
            order.push({ size: tiles[i].rows * tiles[i].cols, idx: i })
        order.sort(function (a, b) { return b.size - a.size || a.idx - b.idx })

        var count = tiles.length
        for (var k = 0; k < order.length; ++k) {
            var t = tiles[order[k].idx]
            if (k > 0) {
                t.cols = t.rows = 1 + t.zoom
                continue
            }
            var next = order[1]
            if (next && next.size === order[0].size && order[0].size > 1) {
                var third = order[2]
                if (third && third.size === order[0].size) {
                    t.cols = t.rows = 1 + t.zoom
                    continue
                }
                var u = tiles[next.idx]
                var c2 = Math.min(2, t.cols)
                var r2 = Math.min(2, t.rows)
                t.cols = c2 + t.zoom
                t.rows = r2 + t.zoom
                u.cols = c2 + u.zoom
                u.rows = r2 + u.zoom
                k = 1
                continue
            }
            var lim = count <= 2 ? 2 : Math.min(3, count - 1)
            t.cols = Math.min(lim, t.cols) + t.zoom
            t.rows = Math.min(lim, t.rows) + t.zoom
        }
        return tiles
    }

    // The tile with the most columns, then the most rows; the first on ties.
    function find_next(frame_tiles) {
        var best = 0
        for (var i = 1; i < frame_tiles.length; ++i) {
            var a = frame_tiles[i]
            var b = frame_tiles[best]
            if (a.cols > b.cols || (a.cols === b.cols && a.rows > b.rows))
                best = i
        }
        return best
    }

    // Top-left cell {c, r} of the first free block that fits, scanning rows.
    function find_matching_space(occupied, tile) {
        var cols = occupied.length
        var rows = cols > 0 ? occupied[0].length : 0
        for (var r = 0; r + tile.rows <= rows; ++r) {
            for (var c = 0; c + tile.cols <= cols; ++c) {
                if (occupied[c][r])
                    continue
                var free = true
                for (var dc = 0; dc < tile.cols && free; ++dc) {
                    for (var dr = 0; dr < tile.rows; ++dr) {
                        if (occupied[c + dc][r + dr]) {
                            free = false
                            break
                        }
                    }
                }
                if (free)
                    return { c: c, r: r }
            }
        }
        return undefined
    }

    // Places every tile; returns its cell {c, r} by tile index and the grid's extent.
    function placeTiles(tiles) {
        var cols = 0
        var rows = 0
        var i
        for (i = 0; i < tiles.length; ++i) {
            cols = Math.max(cols, tiles[i].cols)
            rows = Math.max(rows, tiles[i].rows)
        }
        var grid
        var places = []
        var todo = tiles.slice()
        while (todo.length > 0) {
            var n = find_next(todo)
            var t = todo[n]
            if (!grid)
                grid = My.alloc2d(t.cols, t.rows, false)
            var p = find_matching_space(grid, t)
            while (p === undefined) {
                if ((rows + t.rows) / (cols + t.cols) < 1.5 * (useHeight / useWidth)) {
                    cols = Math.max(cols, t.cols)
                    rows = rows + 1
                } else {
                    cols = cols + 1
                    rows = Math.max(rows, t.rows)
                }
                My.resize2d(grid, cols, rows, false)
                p = find_matching_space(grid, t)
            }
            places[t.idx] = p
            for (var dc = 0; dc < t.cols; ++dc)
                for (var dr = 0; dr < t.rows; ++dr)
                    grid[p.c + dc][p.r + dr] = true
            todo.splice(n, 1)
        }
        var usedCols = 0
        var usedRows = 0
        for (var c = 0; c < grid.length; ++c) {
            for (var r = 0; r < grid[c].length; ++r) {
                if (grid[c][r]) {
                    usedCols = Math.max(usedCols, c + 1)
                    usedRows = Math.max(usedRows, r + 1)
                }
            }
        }
        return { places: places, cols: usedCols, rows: usedRows }
    }

    function rearrange() {
        if (!vidFrames)
            return
        var active = getActiveFrames()
        if (active.length === 0)
            return
        var tiles = calc_frame_tiles(active)
        var layout
        var cellW
        var cellH
        for (;;) {
            layout = placeTiles(tiles)
            var gw = (useWidth - 2 * margin - spacing * (layout.cols - 1)) / layout.cols
            var gh = (useHeight - 2 * margin - spacing * (layout.rows - 1)) / layout.rows
            var used = []
            cellW = 0
            cellH = 0
            var i
            for (i = 0; i < tiles.length; ++i) {
                var t = tiles[i]
                used[i] = active[i].resize(gw * t.cols + spacing * (t.cols - 1),
                                           gh * t.rows + spacing * (t.rows - 1))
                cellW = Math.max(cellW, (used[i].w - spacing * (t.cols - 1)) / t.cols)
                cellH = Math.max(cellH, (used[i].h - spacing * (t.rows - 1)) / t.rows)
            }
            var shrank = false
            for (i = 0; i < tiles.length; ++i) {
                if (tiles[i].cols > 1 && used[i].w <= cellW * (tiles[i].cols - 1)) {
                    tiles[i].cols -= 1
                    shrank = true
                }
                if (tiles[i].rows > 1 && used[i].h <= cellH * (tiles[i].rows - 1)) {
                    tiles[i].rows -= 1
                    shrank = true
                }
            }
            if (!shrank)
                break
        }
        var offsetX = (useWidth - 2 * margin - spacing * (layout.cols - 1) - layout.cols * cellW) / 2
        var offsetY = (useHeight - 2 * margin - spacing * (layout.rows - 1) - layout.rows * cellH) / 2
        for (var j = 0; j < active.length; ++j) {
            var p = layout.places[j]
            active[j].x = Math.floor(p.c * cellW + margin + spacing * p.c + offsetX)
            active[j].y = Math.floor(p.r * cellH + margin + spacing * p.r + offsetY)
        }
        anima = false
    }
}
