#!/usr/bin/env python3
"""Where a client's CPU goes, by stage, from a perf recording with call
chains (tilecpu.py --perf records one per window: software clock, dwarf
unwinding). Each sample is given to the first stage whose rule matches its
thread and call chain; the table shows each stage's share of the samples and,
with --cpu, of a core.

    python3 bench/tilecpu/stages.py PERF.data [--cpu 77.3] [--unmatched 20]
"""

import argparse
import collections
import re
import subprocess
import sys

# (stage, thread name pattern, pattern any frame must match, or None).
# Frames read "symbol (dso)"; the first matching rule wins.
RULES = [
    ("decoding", r"DecoderSession", r"(?m)^(vexa::|Decode |ExitDecoder |\w+_(avx2|avx512|sse\d|ssse3) |Mc\w+ )"),
    ("picture hand-over (copy into the item's buffer)", r"DecoderSession", r"newYuvData"),
    ("play-out waits and wake-ups", r"DecoderSession", r"do_codec|futex|schedule|pthread|sem|Semaphore|"
                                                                  r"\[kernel|clock_nanosleep"),
    ("video texture uploads", r"QSGRenderThread", r"QSGVideo|libQt5MultimediaQuick|glTex(Sub)?Image"),
    ("rasterization and swap (llvmpipe, at the frame's end)", r"QSGRenderThread",
     r"swapBuffers|libGLX_mesa|glxintegration|xcbglintegration|perf-\d+\.map|\[JIT\]"),
    ("draw calls (scene graph batches into llvmpipe)", r"QSGRenderThread", r"render(Merged|Unmerged)Batch"),
    ("scene graph: sync, batching, uploads of geometry", r"QSGRenderThread", r"QSG|QQuickWindow|QQuick"),
    ("render thread, other", r"QSGRenderThread", None),
    # Qt Quick's software renderer draws on the GUI thread.
    ("colour conversion and halving (software renderer)", r"^Brevonix$",
     r"VideoPicture::convert|colorConvYUV420toRGB32|halvePlane"),
    ("painting (software renderer)", r"^Brevonix$", r"QSGAbstractSoftwareRenderer::renderNodes"),
    ("dirty regions and render lists (software renderer)", r"^Brevonix$",
     r"QSGSoftwareRenderer::render|QSGAbstractSoftwareRenderer"),
    ("backing-store flush (software renderer)", r"^Brevonix$", r"QBackingStore|QXcbBackingStore|xcb_shm"),
    ("render timer", r"^Brevonix$", r"RenderTimer"),
    ("frame clock", r"^Brevonix$", r"FrameClock"),
    ("QML bindings and scripts", r"^Brevonix$", r"libQt5Qml|QV4|QQml|QJS"),
    ("items: polish, sync hand-over, animations", r"^Brevonix$", r"QQuick|QSG|QAnimation|QUnifiedTimer"),
    ("GUI thread: events, timers, other", r"^Brevonix$", None),
    ("audio path", r"QtAudio|threaded-ml|pulse", None),
    ("network: receive, decipher, depacketize", r"ListenTCP", None),
    ("X events", r"QXcbEventQueue", None),
    ("other threads", r".", None),
]


def samples(path):
    out = subprocess.run(["perf", "script", "-i", path, "-F", "comm,ip,sym,dso"], capture_output=True,
                         text=True, errors="replace").stdout
    comm, frames = None, []
    for line in out.splitlines():
        if not line.strip():
            if comm is not None:
                yield comm, frames
            comm, frames = None, []
        elif not line.startswith(("\t", " ")):
            comm, frames = line.strip(), []
        else:
            parts = line.strip().split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else parts[0])
    if comm is not None:
        yield comm, frames


def classify(comm, frames):
    text = "\n".join(frames)
    for stage, thread, pattern in RULES:
        if re.search(thread, comm) and (pattern is None or re.search(pattern, text)):
            return stage
    return "other threads"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("data")
    p.add_argument("--cpu", type=float, help="the client's CPU in % of a core over the recording")
    p.add_argument("--unmatched", type=int, default=0, help="print that many leaf frames of 'other' samples")
    args = p.parse_args()
    counts = collections.Counter()
    others = collections.Counter()
    total = 0
    for comm, frames in samples(args.data):
        stage = classify(comm, frames)
        counts[stage] += 1
        total += 1
        if stage.endswith("other") and frames:
            others[(comm, frames[0])] += 1
    if not total:
        sys.exit("no samples")
    order = [r[0] for r in RULES]
    print(f"| stage | share of samples |{' % of a core |' if args.cpu else ''}")
    print(f"|---|---|{'---|' if args.cpu else ''}")
    for stage in sorted(counts, key=lambda s: order.index(s)):
        share = 100 * counts[stage] / total
        cell = f" {args.cpu * share / 100:.1f} |" if args.cpu else ""
        print(f"| {stage} | {share:.1f} % |{cell}")
    print(f"({total} samples)")
    for (comm, leaf), n in others.most_common(args.unmatched):
        print(f"  {n:5d} {comm}: {leaf}")


if __name__ == "__main__":
    main()
