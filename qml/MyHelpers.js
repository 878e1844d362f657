.pragma library

// x arrays of length y; every cell set to init when it is given.
function alloc2d(x, y, init) {
    var arr = new Array(x)
    for (var i = 0; i < x; ++i) {
        arr[i] = new Array(y)
        if (init !== undefined) {
            for (var j = 0; j < y; ++j)
                arr[i][j] = init
        }
    }
    return arr
}

// Grows arr to x arrays of length y, new cells set to init; never shrinks.
function resize2d(arr, x, y, init) {
    for (var i = 0; i < arr.length; ++i) {
        for (var j = arr[i].length; j < y; ++j)
            arr[i].push(init)
    }
    while (arr.length < x) {
        var col = new Array(y)
        for (var k = 0; k < y; ++k)
            col[k] = init
        arr.push(col)
    }
    return arr
}

// A text for rich-text display with its tags shown as written, so a name
// that someone else chose adds no pictures or links; character references
// (the directory's "&#286;" ...) still show as their letters.
// Links that may be opened with the system: web addresses only.
function isWebLink(link) {
    return /^https?:\/\//i.test(String(link))
}

function escapeTags(text) {
    return String(text === undefined || text === null ? "" : text).replace(/</g, "&lt;").replace(/>/g, "&gt;")
}

function isToday(d) {
    var now = new Date()
    return d.getDate() === now.getDate() && d.getMonth() === now.getMonth()
            && d.getFullYear() === now.getFullYear()
}

// The voice glows' pulse at `time` (ms): from `strength` down by a fifth and
// back, over 4 s, in steps of 200 ms. A step moves the glow by 2 % of its
// strength, a few levels of 255, where following every frame would change
// less than one level a frame and still repaint every glow at every frame.
function glowPulse(time, strength) {
    var phase = ((Math.floor(time / 200) * 200) % 4000) / 2000
    return strength * (1 - 0.2 * (phase < 1 ? phase : 2 - phase))
}
