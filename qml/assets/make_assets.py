#!/usr/bin/env python3
"""Draws the program's pictures, icons and sounds (standard library only).

Run from anywhere: python3 qml/assets/make_assets.py
Writes qml/png, qml/svg, qml/icons, qml/sounds and res/korvan3.ico.
"""
import math
import os
import struct
import wave
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
QML = os.path.join(ROOT, "qml")

BLUE = (0x73, 0xAA, 0xC7)
DARK_BLUE = (0x3E, 0x78, 0x99)


# --- raster ---------------------------------------------------------------

class Canvas:
    """RGBA float canvas with straight-alpha 'over' compositing."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def blend(self, x, y, rgb, a):
        if a <= 0:
            return
        p = self.px[y * self.w + x]
        out_a = a + p[3] * (1 - a)
        if out_a <= 0:
            return
        for i in range(3):
            p[i] = (rgb[i] * a + p[i] * p[3] * (1 - a)) / out_a
        p[3] = out_a

    def fill(self, inside, rgb, alpha=1.0, box=None, ss=4):
        """Fills the shape `inside(x, y)` (pixel units), supersampled."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        step = 1.0 / ss
        for y in range(y0, y1):
            for x in range(x0, x1):
                n = 0
                for sy in range(ss):
                    for sx in range(ss):
                        if inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step):
                            n += 1
                if n:
                    self.blend(x, y, rgb, alpha * n / (ss * ss))

    def png(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                raw += bytes(max(0, min(255, int(round(v * (255 if i == 3 else 1))))) for i, v in enumerate(p))
        write_png(path, self.w, self.h, bytes(raw))

    def bgra_rows(self):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                row += bytes((int(b), int(g), int(r), int(round(a * 255))))
            rows.append(bytes(row))
        return rows


def write_png(path, w, h, raw_rgba_rows):
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw_rgba_rows, 9))
    data += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c
    return inside


def soft_frame(w, h, inset, strength, inner=False):
    """Nine-patch shadow: alpha falls off with the distance to a centre box."""
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            dx = max(inset - x - 0.5, x + 0.5 - (w - inset), 0)
            dy = max(inset - y - 0.5, y + 0.5 - (h - inset), 0)
            d = math.hypot(dx, dy) / inset
            if inner:
                e = min(x + 0.5, y + 0.5, w - x - 0.5, h - y - 0.5) / inset
                a = strength * max(0.0, 1 - e) ** 2
            else:
                a = strength * max(0.0, 1 - d) ** 2 if d > 0 else strength
            c.px[y * w + x] = [0, 0, 0, a]
    return c


def glow(w, h, strength=1.0):
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            dx = (x + 0.5 - w / 2) / (w / 2)
            dy = (y + 0.5 - h / 2) / (h / 2)
            d = min(1.0, math.hypot(dx, dy))
            c.px[y * w + x] = [255, 255, 255, strength * (1 - d) ** 1.5]
    return c


# Block letters (5 by 7) for the word mark.
FONT = {
    "B": ["1110", "1001", "1001", "1110", "1001", "1001", "1110"],
    "R": ["1110", "1001", "1001", "1110", "1010", "1001", "1001"],
    "E": ["1111", "1000", "1000", "1110", "1000", "1000", "1111"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "O": ["0110", "1001", "1001", "1001", "1001", "1001", "0110"],
    "N": ["10001", "11001", "10101", "10101", "10011", "10001", "10001"],
    "I": ["1", "1", "1", "1", "1", "1", "1"],
    "X": ["10001", "01010", "00100", "00100", "00100", "01010", "10001"],
}


def draw_mark(c, cx, cy, r):
    """The program's mark: a blue disc with a white camera."""
    c.fill(circle(cx, cy, r), BLUE, box=(cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))
    c.fill(circle(cx, cy, r * 0.86), DARK_BLUE, alpha=0.35, box=(cx - r, cy - r, cx + r, cy + r))
    body = rounded_rect(cx - 0.55 * r, cy - 0.32 * r, cx + 0.15 * r, cy + 0.32 * r, 0.1 * r)
    lens = polygon([(cx + 0.2 * r, cy), (cx + 0.6 * r, cy - 0.3 * r), (cx + 0.6 * r, cy + 0.3 * r)])
    c.fill(lambda x, y: body(x, y) or lens(x, y), (255, 255, 255), box=(cx - r, cy - r, cx + r, cy + r))


def program_icon(size):
    c = Canvas(size, size)
    draw_mark(c, size / 2, size / 2, size * 0.47)
    return c


def logo():
    w, h = 1448, 90
    c = Canvas(w, h)
    draw_mark(c, 45, 45, 40)
    cell, x = 9.0, 110.0
    top = (h - 7 * cell) / 2
    for ch in "BREVONIX":
        rows = FONT[ch]
        for ry, row in enumerate(rows):
            for rx, bit in enumerate(row):
                if bit == "1":
                    x0, y0 = x + rx * cell, top + ry * cell
                    c.fill(rounded_rect(x0, y0, x0 + cell, y0 + cell, 1.5), (0x55, 0x55, 0x55),
                           box=(x0 - 1, y0 - 1, x0 + cell + 1, y0 + cell + 1), ss=2)
        x += (len(rows[0]) + 1.5) * cell
    return c


def background():
    w, h = 1146, 645
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            t = y / (h - 1)
            wave_ = 0.5 + 0.5 * math.sin(x / w * math.pi * 2 + t * 3)
            r = int(0xEA - 0x38 * t + 6 * wave_)
            g = int(0xEB - 0x30 * t + 6 * wave_)
            b = int(0xEC - 0x20 * t + 8 * wave_)
            raw += bytes((min(r, 255), min(g, 255), min(b, 255), 255))
    return w, h, bytes(raw)


def cursor_hand():
    c = Canvas(25, 25)
    finger = rounded_rect(8, 1, 12, 14, 2)
    palm = rounded_rect(5, 10, 20, 23, 4)
    knuckles = rounded_rect(12, 7, 20, 14, 2)
    thumb = polygon([(2, 12), (4, 10), (8, 15), (6, 17)])
    shape = lambda x, y: finger(x, y) or palm(x, y) or knuckles(x, y) or thumb(x, y)
    grown = lambda x, y: any(shape(x + dx, y + dy) for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)))
    c.fill(grown, (0, 0, 0))
    c.fill(shape, (255, 255, 255))
    return c


def write_ico(path, sizes):
    entries, blobs = [], []
    offset = 6 + 16 * len(sizes)
    for s in sizes:
        c = program_icon(s)
        rows = c.bgra_rows()[::-1]
        mask_row = ((s + 31) // 32) * 4
        header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
        blob = header + b"".join(rows) + b"\0" * (mask_row * s)
        entries.append(struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(blob), offset))
        offset += len(blob)
        blobs.append(blob)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(sizes)) + b"".join(entries) + b"".join(blobs))


# --- vector icons ------------------------------------------------------------

COLOURS = {
    "blue": "#73aac7", "grey": "#adaeaf", "darkgrey": "#555555", "orange": "#e8892b",
    "red": "#b82025", "ink": "#333333", "white": "#ffffff",
}

GLYPHS = {
    "camera": '<rect x="3" y="9" width="18" height="14" rx="3" fill="{c}"/>'
              '<path d="M22 16 L29 10 L29 22 Z" fill="{c}"/>',
    "microphone": '<rect x="12" y="3" width="8" height="16" rx="4" fill="{c}"/>'
                  '<path d="M8 15 a8 8 0 0 0 16 0" fill="none" stroke="{c}" stroke-width="2.5"/>'
                  '<path d="M16 23 V28 M11 28 H21" stroke="{c}" stroke-width="2.5" stroke-linecap="round"/>',
    "speaker": '<path d="M4 12 H10 L17 6 V26 L10 20 H4 Z" fill="{c}"/>'
               '<path d="M21 11 a6 6 0 0 1 0 10 M24 7 a11 11 0 0 1 0 18" fill="none" stroke="{c}" '
               'stroke-width="2.5" stroke-linecap="round"/>',
    "handset": '<path d="M5 12 C10 7 22 7 27 12 L24 17 L19 15 V12.5 C17 12 15 12 13 12.5 V15 L8 17 Z" fill="{c}"/>',
    "handset_down": '<g transform="rotate(135 16 16)"><path d="M5 12 C10 7 22 7 27 12 L24 17 L19 15 V12.5 '
                    'C17 12 15 12 13 12.5 V15 L8 17 Z" fill="{c}"/></g>',
    "hand": '<path d="M9 17 V9 a1.8 1.8 0 0 1 3.6 0 V15 V6 a1.8 1.8 0 0 1 3.6 0 V15 V7 a1.8 1.8 0 0 1 3.6 0 '
            'V16 V10 a1.8 1.8 0 0 1 3.6 0 V20 C23.4 25 20 29 15.5 29 C12 29 10 27 8 24 L4.5 18.5 '
            'a1.8 1.8 0 0 1 3 -2 Z" fill="{c}"/>',
    "off": '<circle cx="16" cy="16" r="12" fill="none" stroke="{c}" stroke-width="3.5"/>'
           '<path d="M8 24 L24 8" stroke="{c}" stroke-width="3.5"/>',
    "pointer": '<path d="M8 4 L8 25 L13 20 L17 28 L21 26 L17 18.5 L24 18.5 Z" fill="{c}"/>',
    "screen": '<rect x="3" y="5" width="26" height="17" rx="2" fill="none" stroke="{c}" stroke-width="2.5"/>'
              '<path d="M11 28 H21 M16 22 V28" stroke="{c}" stroke-width="2.5"/>'
              '<path d="M11 17 L16 11 L21 17 M16 11 V19" fill="none" stroke="{c}" stroke-width="2.5"/>',
    "share": '<circle cx="8" cy="16" r="4" fill="{c}"/><circle cx="24" cy="8" r="4" fill="{c}"/>'
             '<circle cx="24" cy="24" r="4" fill="{c}"/>'
             '<path d="M8 16 L24 8 M8 16 L24 24" stroke="{c}" stroke-width="2.5"/>',
    "zoom": '<circle cx="13" cy="13" r="8.5" fill="none" stroke="{c}" stroke-width="3"/>'
            '<path d="M19.5 19.5 L28 28" stroke="{c}" stroke-width="4" stroke-linecap="round"/>',
    "zoom_plus": '<circle cx="13" cy="13" r="8.5" fill="none" stroke="{c}" stroke-width="3"/>'
                 '<path d="M19.5 19.5 L28 28" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'
                 '<path d="M9 13 H17 M13 9 V17" stroke="{c}" stroke-width="2.5"/>',
    "zoom_minus": '<circle cx="13" cy="13" r="8.5" fill="none" stroke="{c}" stroke-width="3"/>'
                  '<path d="M19.5 19.5 L28 28" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'
                  '<path d="M9 13 H17" stroke="{c}" stroke-width="2.5"/>',
    "orig_size": '<rect x="4" y="4" width="24" height="24" rx="2" fill="none" stroke="{c}" stroke-width="2.5"/>'
                 '<path d="M10 11 L12 9.5 V22 M20 11 L22 9.5 V22" fill="none" stroke="{c}" stroke-width="2.5"/>'
                 '<circle cx="16" cy="13" r="1.4" fill="{c}"/><circle cx="16" cy="19" r="1.4" fill="{c}"/>',
    "full_screen": '<path d="M4 11 V4 H11 M21 4 H28 V11 M28 21 V28 H21 M11 28 H4 V21" fill="none" '
                   'stroke="{c}" stroke-width="3"/>',
    "no_full_screen": '<path d="M11 4 V11 H4 M28 11 H21 V4 M21 28 V21 H28 M4 21 H11 V28" fill="none" '
                      'stroke="{c}" stroke-width="3"/>',
    "pop_out": '<path d="M14 6 H5 V27 H26 V18" fill="none" stroke="{c}" stroke-width="2.5"/>'
               '<path d="M18 4 H28 V14 M28 4 L15 17" fill="none" stroke="{c}" stroke-width="2.5"/>',
    "x": '<circle cx="16" cy="16" r="12" fill="{c}"/>'
         '<path d="M11 11 L21 21 M21 11 L11 21" stroke="#ffffff" stroke-width="3" stroke-linecap="round"/>',
    "check": '<path d="M5 16 L13 24 L27 8" fill="none" stroke="{c}" stroke-width="4" stroke-linecap="round" '
             'stroke-linejoin="round"/>',
    "caret": '<path d="M6 11 L26 11 L16 23 Z" fill="{c}"/>',
    "plus": '<path d="M16 5 V27 M5 16 H27" stroke="{c}" stroke-width="4" stroke-linecap="round"/>',
    "trash": '<path d="M6 8 H26 M13 8 V5 H19 V8" fill="none" stroke="{c}" stroke-width="2.5"/>'
             '<path d="M8 11 H24 L22.5 28 H9.5 Z" fill="{c}"/>',
    "lock": '<path d="M10 14 V10 a6 6 0 0 1 12 0 V14" fill="none" stroke="{c}" stroke-width="3"/>'
            '<rect x="6" y="14" width="20" height="14" rx="2" fill="{c}"/>',
    "unlock": '<path d="M10 14 V10 a6 6 0 0 1 11.5 -2.5" fill="none" stroke="{c}" stroke-width="3"/>'
              '<rect x="6" y="14" width="20" height="14" rx="2" fill="{c}"/>',
    "play": '<path d="M9 5 L27 16 L9 27 Z" fill="{c}"/>',
    "pause": '<rect x="7" y="5" width="6" height="22" fill="{c}"/><rect x="19" y="5" width="6" height="22" fill="{c}"/>',
    "stop": '<rect x="6" y="6" width="20" height="20" rx="2" fill="{c}"/>',
    "record": '<circle cx="16" cy="16" r="11" fill="{c}"/>',
    "record_stop": '<circle cx="16" cy="16" r="13" fill="none" stroke="{c}" stroke-width="2.5"/>'
                   '<rect x="10" y="10" width="12" height="12" rx="1.5" fill="{c}"/>',
    "settings": '<circle cx="16" cy="16" r="8" fill="none" stroke="{c}" stroke-width="5" '
                'stroke-dasharray="4.2 2.1"/><circle cx="16" cy="16" r="6" fill="none" stroke="{c}" '
                'stroke-width="3"/>',
    "chat": '<path d="M4 6 H28 V21 H13 L7 27 V21 H4 Z" fill="{c}"/>',
    "contact": '<circle cx="16" cy="10" r="6" fill="{c}"/><path d="M5 28 a11 10 0 0 1 22 0 Z" fill="{c}"/>',
    "conference": '<circle cx="16" cy="9" r="5" fill="{c}"/><path d="M8 25 a8 8 0 0 1 16 0 Z" fill="{c}"/>'
                  '<circle cx="7" cy="13" r="3.5" fill="{c}" opacity="0.7"/>'
                  '<circle cx="25" cy="13" r="3.5" fill="{c}" opacity="0.7"/>'
                  '<path d="M1 27 a6 6 0 0 1 10 -4 M31 27 a6 6 0 0 0 -10 -4" fill="{c}" opacity="0.7"/>',
    "away_badge": '<circle cx="25" cy="25" r="6" fill="#ffffff" stroke="#e8892b" stroke-width="2"/>'
                  '<path d="M25 21.5 V25 H28" fill="none" stroke="#e8892b" stroke-width="1.8"/>',
    "conf_badge": '<circle cx="25" cy="7" r="5" fill="#73aac7" stroke="#ffffff" stroke-width="1.5"/>',
    "envelope": '<rect x="3" y="8" width="26" height="17" rx="2" fill="{c}"/>'
                '<path d="M4 9 L16 18 L28 9" fill="none" stroke="#ffffff" stroke-width="2"/>',
    "letter_open": '<path d="M3 14 L16 5 L29 14 V27 H3 Z" fill="{c}"/>'
                   '<path d="M4 15 L16 23 L28 15" fill="none" stroke="#ffffff" stroke-width="2"/>',
    "dialpad": "".join('<circle cx="%d" cy="%d" r="2.6" fill="{c}"/>' % (8 + 8 * (i % 3), 5 + 7.3 * (i // 3))
                       for i in range(12)),
    "max": '<rect x="5" y="5" width="22" height="22" fill="none" stroke="{c}" stroke-width="3"/>'
           '<path d="M5 9 H27" stroke="{c}" stroke-width="4"/>',
    "min": '<path d="M6 24 H26" stroke="{c}" stroke-width="4"/>',
}


def quality(level):
    bars = []
    for i in range(4):
        h = 6 + 5 * i
        colour = COLOURS["blue"] if i < level else COLOURS["grey"]
        bars.append('<rect x="%d" y="%d" width="5" height="%d" rx="1" fill="%s"/>' % (3 + 7 * i, 28 - h, h, colour))
    if level == 0:
        bars.append('<path d="M3 4 L12 13 M12 4 L3 13" stroke="%s" stroke-width="2.5"/>' % COLOURS["red"])
    return "".join(bars)


def app_frame(side):
    lit = {"left": (3, 5, 8, 22), "right": (21, 5, 8, 22), "top": (3, 5, 26, 7), "bottom": (3, 20, 26, 7)}[side]
    return ('<rect x="3" y="5" width="26" height="22" rx="2" fill="none" stroke="{c}" stroke-width="2"/>'
            '<rect x="%d" y="%d" width="%d" height="%d" fill="{c}"/>' % lit)


def svg_icons():
    icons = {}
    for colour in ("blue", "grey", "darkgrey", "orange"):
        icons["camera_" + colour] = ("camera", colour)
        icons["microphone_" + colour] = ("microphone", colour)
        icons["allow_control_" + colour] = ("pointer", colour)
    for colour in ("orange", "grey"):
        icons["speaker_" + colour] = ("speaker", colour)
    icons.update({
        "camera_darkgrey": ("camera", "darkgrey"), "microphone": ("microphone", "ink"),
        "hangup": ("handset_down", "red"), "hangup_grey": ("handset_down", "grey"),
        "hangup_blue": ("handset_down", "blue"), "call": ("handset", "blue"),
        "hand1": ("hand", "orange"), "hand1_red": ("hand", "red"), "off": ("off", "red"),
        "app_sharing": ("screen", "blue"), "share": ("share", "grey"),
        "zoom": ("zoom", "white"), "zoom_plus": ("zoom_plus", "white"), "zoom_minus": ("zoom_minus", "white"),
        "orig_size": ("orig_size", "white"), "orig_size_orange": ("orig_size", "orange"),
        "full_screen": ("full_screen", "white"), "no_full_screen": ("no_full_screen", "white"),
        "pop_out_frame": ("pop_out", "darkgrey"), "x": ("x", "grey"), "check": ("check", "blue"),
        "combo_caret": ("caret", "grey"), "plus": ("plus", "grey"), "trash": ("trash", "grey"),
        "lock": ("lock", "grey"), "unlock": ("unlock", "grey"), "play": ("play", "white"),
        "pause": ("pause", "white"), "stop": ("stop", "white"), "record": ("record", "red"),
        "record_stop": ("record_stop", "red"), "settings": ("settings", "grey"),
        "chat_blue": ("chat", "blue"), "contact": ("contact", "blue"), "conference": ("conference", "grey"),
        "invitation": ("envelope", "blue"), "letter_open": ("letter_open", "grey"),
        "dialpad": ("dialpad", "grey"), "dialpad_9": ("dialpad", "grey"),
        "max": ("max", "darkgrey"), "min": ("min", "darkgrey"),
    })
    out = {}
    for name, (glyph, colour) in icons.items():
        out[name] = GLYPHS[glyph].replace("{c}", COLOURS[colour])
    out["hand1_w_border"] = (GLYPHS["hand"].replace("{c}", "#ffffff").replace('fill="#ffffff"',
                             'fill="#e8892b" stroke="#ffffff" stroke-width="2"'))
    out["contact_away"] = GLYPHS["contact"].replace("{c}", COLOURS["grey"]) + GLYPHS["away_badge"]
    out["contact_conf"] = GLYPHS["contact"].replace("{c}", COLOURS["blue"]) + GLYPHS["conf_badge"]
    out["contact_conf_away"] = (GLYPHS["contact"].replace("{c}", COLOURS["grey"]) + GLYPHS["conf_badge"]
                                + GLYPHS["away_badge"])
    for level in range(5):
        out["quality_%d" % level] = quality(level)
    for side in ("left", "right", "top", "bottom"):
        out["app_" + side] = app_frame(side).replace("{c}", COLOURS["white"])
    folder = os.path.join(QML, "svg")
    os.makedirs(folder, exist_ok=True)
    for name, body in sorted(out.items()):
        with open(os.path.join(folder, name + ".svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">%s</svg>\n'
                    % body)


# --- sounds -------------------------------------------------------------------

def write_wav(name, rate, bits, seconds, sample):
    n = int(round(rate * seconds))
    frames = bytearray()
    for i in range(n):
        v = max(-1.0, min(1.0, sample(i / rate)))
        if bits == 8:
            frames.append(int(round(128 + 127 * v)))
        else:
            frames += struct.pack("<h", int(round(32767 * v)))
    path = os.path.join(QML, "sounds", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def gate(t, on, period):
    return 1.0 if (t % period) < on else 0.0


def edge(t, length, ramp=0.01):
    return min(1.0, t / ramp, max(0.0, length - t) / ramp)


def sounds():
    tau = 2 * math.pi
    write_wav("ring.wav", 11025, 8, 3.0, lambda t: 0.6 * (t < 1.2) * gate(t, 0.4, 0.6) * edge(t % 0.6, 0.4)
              * (math.sin(tau * 440 * t) + math.sin(tau * 480 * t)) / 2)
    write_wav("wait.wav", 22050, 8, 3.0, lambda t: 0.5 * (t < 1.0) * edge(t, 1.0) * math.sin(tau * 425 * t))
    write_wav("dial.wav", 22050, 8, 0.75, lambda t: 0.5 * edge(t, 0.75) * math.sin(tau * (350 + 120 * t) * t))
    write_wav("hand.wav", 8000, 16, 0.38, lambda t: 0.6 * math.exp(-t * 9) * edge(t, 0.38, 0.005)
              * (math.sin(tau * 880 * t) + 0.3 * math.sin(tau * 1760 * t)))
    write_wav("busy.wav", 22050, 8, 0.5, lambda t: 0.5 * gate(t, 0.25, 0.5) * edge(t % 0.5, 0.25)
              * math.sin(tau * 425 * t))
    rows, cols = (697, 770, 852, 941), (1209, 1336, 1477)
    keys = {1: (0, 0), 2: (0, 1), 3: (0, 2), 4: (1, 0), 5: (1, 1), 6: (1, 2), 7: (2, 0), 8: (2, 1), 9: (2, 2),
            10: (3, 0), 0: (3, 1), 11: (3, 2)}
    for key, (r, c) in keys.items():
        fr, fc = rows[r], cols[c]
        write_wav("dtmf-%d.wav" % key, 22050, 16, 0.19, lambda t, fr=fr, fc=fc: 0.45 * edge(t, 0.19, 0.005)
                  * (math.sin(tau * fr * t) + math.sin(tau * fc * t)))


def main():
    png = os.path.join(QML, "png")
    logo().png(os.path.join(png, "logo.png"))
    soft_frame(60, 60, 30, 0.9).png(os.path.join(png, "shadow.png"))
    soft_frame(30, 30, 15, 0.6, inner=True).png(os.path.join(png, "inner_shadow.png"))
    glow(256, 256).png(os.path.join(png, "glow_round.png"))
    glow(64, 32).png(os.path.join(png, "glow_round_small2.png"))
    w, h, raw = background()
    write_png(os.path.join(png, "Hintergrund_Tarvel.png"), w, h, raw)
    icons = os.path.join(QML, "icons")
    for s in (16, 32, 48, 64, 72, 96, 128, 256, 512, 1024):
        program_icon(s).png(os.path.join(icons, "icon%d.png" % s))
    program_icon(512).png(os.path.join(icons, "logo512.png"))
    cursor_hand().png(os.path.join(icons, "cursor-hand.png"))
    write_ico(os.path.join(ROOT, "res", "korvan3.ico"), (16, 32, 48))
    svg_icons()
    sounds()


if __name__ == "__main__":
    main()
