#!/usr/bin/python3
"""Our encoder beside x264 and OpenH264 on the same content: pictures per
second on one core, bit rate, PSNR, BD-rates against x264 veryfast, speed
ratios and peak resident sizes.

Content (made with FFmpeg once per size and kept in the work folder): a pan
over python3-skimage's astronaut photograph (scaled to twice the picture size,
crossing it in x and half of it in y over the clip) with a testsrc2 pattern
under temporal noise (FFmpeg's noise filter, strength 4) in the lower right
quarter; without the photograph a testsrc picture stands in. Much stronger
noise is quantised away within a few QP steps, and a bend that sharp in the
rate curves makes BD-rates depend on the interpolation. Every stream is decoded by FFmpeg (one thread) and
measured against the source; our streams must decode to exactly the
encoder's own reconstruction. PSNR is the mean of per-picture PSNRs, for Y
and for YUV weighted 6:1:1. BD-rates are given on both, each by monotone
piecewise cubic interpolation of log rate and, in brackets, by the single
cubic fit; the goal is read on Y, piecewise cubic.

Speeds are taken in rounds: for each size and QP the encoders run in turn on
one core (A B C A B C ..., --pairs rounds). A speed ratio is the median over
the rounds of ours / the peer's pictures/s within a round, so load that
changes between rounds moves both sides of a ratio alike; the lowest and
highest round ratios show the spread.

Example: bench/encoder_compare/compare.py --build build/release
"""

import argparse
import filecmp
import hashlib
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bdrate import bd_rate  # noqa: E402

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
X264_COMMON = ["--tune", "zerolatency", "--bframes", "0", "--threads", "1", "--ipratio", "1", "--pbratio", "1",
               "--keyint", "infinite", "--scenecut", "0"]

# name: (kind, label, extra arguments); "x264-veryfast" is the reference.
ENCODERS = {
    "vexa-cavlc": ("vexa", "ours CAVLC (camera, 1 level)", []),
    "vexa-cabac": ("vexa", "ours CABAC (camera, 3 levels)", ["--cabac"]),
    "vexa-cabac-1level": ("vexa", "ours CABAC, 1 level", ["--cabac", "--levels", "1"]),
    # The camera searches whole samples above 800 samples wide; these search
    # sub-sample vectors at every size.
    "vexa-cavlc-subpel": ("vexa", "ours CAVLC, sub-sample at all sizes", ["--subpel", "5"]),
    "vexa-cabac-subpel": ("vexa", "ours CABAC, sub-sample at all sizes", ["--cabac", "--subpel", "5"]),
    "x264-veryfast": ("x264", "x264 veryfast", ["--preset", "veryfast"]),
    "x264-ultrafast": ("x264", "x264 ultrafast baseline", ["--preset", "ultrafast", "--profile", "baseline"]),
    "openh264": ("openh264", "OpenH264 camera", []),
}
REFERENCE = "x264-veryfast"


class Failure(Exception):
    pass


def parse_size(text):
    m = re.fullmatch(r"(\d+)x(\d+)", text)
    if not m or int(m.group(1)) % 2 or int(m.group(2)) % 2:
        raise argparse.ArgumentTypeError("sizes are WxH with even W and H")
    return int(m.group(1)), int(m.group(2))


def run_measured(cmd, core, log):
    """Runs cmd pinned to one core; returns its standard output and its peak
    resident size in KiB. GNU time forks the program from its own small
    process: a child forked from this Python process would keep Python's
    resident size as its high-water mark across exec."""
    rss_file = log + ".rss"
    prog = os.path.basename(cmd[0])
    pin = ["taskset", "-c", str(core)] if core is not None else []
    cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + pin + cmd
    with open(log, "w") as err:
        err.write(" ".join(shlex.quote(c) for c in cmd) + "\n")
        err.flush()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=err, text=True)
    if p.returncode != 0:
        raise Failure("%s failed (exit %d), see %s" % (prog, p.returncode, log))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    os.remove(rss_file)
    return p.stdout, rss


def make_content(work, w, h, frames, noise):
    path = os.path.join(work, "content_%dx%d_%d_n%d.yuv" % (w, h, frames, noise))
    if os.path.exists(path) and os.path.getsize(path) == w * h * 3 // 2 * frames:
        return path
    if os.path.exists(PHOTO):
        still = ["-loop", "1", "-framerate", "30", "-i", PHOTO]
    else:
        still = ["-f", "lavfi", "-i", "testsrc=size=%dx%d:rate=30" % (2 * w, 2 * h)]
    graph = ("[0:v]scale=%d:%d:flags=lanczos,format=yuv420p,crop=%d:%d:x='n*%d/%d':y='n*%d/%d'[bg];"
             "[1:v]noise=alls=%d:allf=t[fg];[bg][fg]overlay=x=%d:y=%d,format=yuv420p"
             % (2 * w, 2 * h, w, h, w, frames, h, 2 * frames, noise, w // 2, h // 2))
    cmd = (["ffmpeg", "-nostdin", "-v", "error"] + still +
           ["-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=30" % (w // 2, h // 2),
            "-filter_complex", graph, "-frames:v", str(frames), "-f", "rawvideo", "-y", path + ".part"])
    if subprocess.call(cmd) != 0:
        raise Failure("ffmpeg could not make the %dx%d content" % (w, h))
    os.replace(path + ".part", path)
    return path


def plane_psnr(a, b):
    d = a.astype(np.int32) - b.astype(np.int32)
    mse = float(np.mean(d * d))
    return 100.0 if mse == 0 else 10 * math.log10(255.0 * 255.0 / mse)


def measure(src, dec, w, h, frames):
    """Mean per-picture PSNR of Y and of YUV (6:1:1) of dec against src."""
    pic = w * h * 3 // 2
    if os.path.getsize(dec) != pic * frames:
        raise Failure("FFmpeg decoded %d of %d pictures" % (os.path.getsize(dec) // pic, frames))
    a = np.memmap(src, dtype=np.uint8, mode="r", shape=(frames, pic))
    b = np.memmap(dec, dtype=np.uint8, mode="r", shape=(frames, pic))
    ys, yuvs = [], []
    cy, cc = w * h, w * h // 4
    for f in range(frames):
        py = plane_psnr(a[f, :cy], b[f, :cy])
        pu = plane_psnr(a[f, cy:cy + cc], b[f, cy:cy + cc])
        pv = plane_psnr(a[f, cy + cc:], b[f, cy + cc:])
        ys.append(py)
        yuvs.append((6 * py + pu + pv) / 8)
    return sum(ys) / frames, sum(yuvs) / frames


def encoder_command(name, size, qp, src, args, tools):
    """The command of one encoder, its stream, log and reconstruction files."""
    w, h = size
    kind, _, extra = ENCODERS[name]
    stem = os.path.join(args.work, "%s_%dx%d_q%d" % (name, w, h, qp))
    stream, log = stem + ".264", stem + ".log"
    common = ["--size", "%dx%d" % (w, h), "--input", src, "--output", stream, "--qp", str(qp)]
    recon = None
    if kind == "vexa":
        recon = stem + ".rec.yuv"
        cmd = [tools["vexa"]] + common + ["--recon", recon] + extra + shlex.split(args.vexa_args)
    elif kind == "openh264":
        cmd = [tools["openh264"]] + common + extra
    else:
        cmd = (["x264"] + extra + X264_COMMON +
               ["--qp", str(qp), "--input-res", "%dx%d" % (w, h), "--fps", "30", "-o", stream, src])
    return cmd, stem, stream, log, recon


def run_speed(name, cmd, core, log):
    """One run: pictures/s as the encoder reports it, peak resident size."""
    out, rss = run_measured(cmd, core, log)
    if ENCODERS[name][0] == "x264":
        with open(log) as f:
            m = re.search(r"encoded \d+ frames, ([\d.]+) fps", f.read())
    else:
        m = re.search(r"fps=([\d.]+)", out)
    if not m:
        raise Failure("no speed in the output of %s, see %s" % (name, log))
    return float(m.group(1)), rss


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def encode_point(job, names, args, tools):
    """One size and QP on one core: every encoder in turn, args.pairs rounds
    (A B C A B C ...), so that each round's speeds are taken side by side in
    time; then each stream is decoded and measured once. Returns a record per
    encoder with the pictures/s of every round."""
    size, qp, src, core = job
    w, h = size
    runs = {n: encoder_command(n, size, qp, src, args, tools) for n in names}
    fps = {n: [] for n in names}
    rss = {}
    digests = {}
    for _ in range(args.pairs):
        for n in names:
            cmd, _, stream, log, _ = runs[n]
            f, rss[n] = run_speed(n, cmd, core, log)
            fps[n].append(f)
            d = file_digest(stream)
            if digests.setdefault(n, d) != d:
                raise Failure("%s wrote a different stream in a later round (%dx%d QP %d)" % (n, w, h, qp))
    results = []
    for n in names:
        _, stem, stream, _, recon = runs[n]
        dec = stem + ".dec.yuv"
        if subprocess.call(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", stream,
                            "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", dec]) != 0:
            raise Failure("FFmpeg could not decode %s" % stream)
        psnr_y, psnr_yuv = measure(src, dec, w, h, args.frames)
        exact = None
        if recon:
            exact = filecmp.cmp(dec, recon, shallow=False)
            os.remove(recon)
        os.remove(dec)
        kbps = os.path.getsize(stream) * 8 * 30 / args.frames / 1000
        if not args.keep:
            os.remove(stream)
        results.append({"encoder": n, "size": "%dx%d" % (w, h), "qp": qp, "fps": median(fps[n]),
                        "fps_rounds": fps[n], "kbps": kbps, "psnr_y": psnr_y, "psnr_yuv": psnr_yuv,
                        "exact": exact, "maxrss_kb": rss[n]})
    return results


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def paired_speed(ours, peer):
    """Speed of one encoder against a peer from rounds run side by side:
    ours and peer map each QP to the pictures/s of its rounds. Each round
    gives the geometric mean over the QPs of that round's ratios; returns the
    median, lowest and highest of the round ratios, or None without common
    rounds."""
    qps = sorted(set(ours) & set(peer))
    rounds = min((min(len(ours[q]), len(peer[q])) for q in qps), default=0)
    if rounds == 0:
        return None
    ratios = [math.exp(sum(math.log(ours[q][r] / peer[q][r]) for q in qps) / len(qps)) for r in range(rounds)]
    return median(ratios), min(ratios), max(ratios)


def memory(args, tools, size, src):
    """Peak resident sizes at one size: 4 reference pictures for every encoder,
    and our two camera configurations."""
    w, h = size
    frames = min(args.frames, 60)
    common = ["--size", "%dx%d" % (w, h), "--input", src, "--qp", "26", "--frames", str(frames)]
    rows = []
    stream = os.path.join(args.work, "memory.264")
    log = os.path.join(args.work, "memory.log")
    cases = [("ours CAVLC, 4 references", [tools["vexa"]] + common + ["--output", stream, "--refs", "4"]),
             ("ours CABAC, 4 references", [tools["vexa"]] + common + ["--output", stream, "--refs", "4", "--cabac",
                                                                      "--levels", "1"]),
             ("ours camera CAVLC", [tools["vexa"]] + common + ["--output", stream]),
             ("ours camera CABAC", [tools["vexa"]] + common + ["--output", stream, "--cabac"])]
    if tools.get("openh264"):
        cases.append(("OpenH264, 4 references", [tools["openh264"]] + common + ["--output", stream, "--refs", "4"]))
    cases.append(("x264 veryfast, 4 references",
                  ["x264", "--preset", "veryfast"] + X264_COMMON +
                  ["--ref", "4", "--qp", "26", "--frames", str(frames), "--input-res", "%dx%d" % (w, h),
                   "--fps", "30", "-o", stream, src]))
    for label, cmd in cases:
        out, rss = run_measured(cmd, args.cores[0], log)
        m = re.search(r"rss_start_kb=(\d+)", out)
        rows.append((label, rss, int(m.group(1)) if m else None))
    for f in (stream, log):
        if os.path.exists(f):
            os.remove(f)
    return rows


def profile(args, tools, size, src, qp, top=15):
    """Where our encoder (camera CAVLC) spends its time at one QP: perf's
    flat profile, the top functions with their share of all samples."""
    w, h = size
    data = os.path.join(args.work, "profile.data")
    cmd = (["perf", "record", "-q", "-e", "cpu-clock", "-F", "999", "-o", data, "taskset", "-c", str(args.cores[0]),
            tools["vexa"], "--size", "%dx%d" % (w, h), "--input", src, "--output", os.path.join(args.work, "p.264"),
            "--qp", str(qp), "--frames", str(min(args.frames, 150))] + shlex.split(args.vexa_args))
    if subprocess.call(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        raise Failure("perf record failed (is perf allowed here? see /proc/sys/kernel/perf_event_paranoid)")
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "symbol", "--stdio"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    rows = []
    for line in report.splitlines():
        m = re.match(r"\s+([\d.]+)%\s+\[[.k]\]\s+(.+?)\s*(-\s+-\s*)?$", line)
        if m:
            rows.append((float(m.group(1)), m.group(2)))
    for f in (data, os.path.join(args.work, "p.264")):
        if os.path.exists(f):
            os.remove(f)
    return rows[:top]


def find_tools(build):
    tools = {}
    for key, rel in (("vexa", "bench/encoder_compare/vexa_encode"), ("openh264", "bench/encoder_compare/openh264_encode")):
        p = os.path.join(build, rel)
        tools[key] = p if os.access(p, os.X_OK) else None
    return tools


def print_table(results, names, sizes, qps, out):
    by = {(r["encoder"], r["size"], r["qp"]): r for r in results}
    for w, h in sizes:
        size = "%dx%d" % (w, h)
        out.write("\n%s\n" % size)
        out.write("  %-32s %3s %9s %10s %8s %8s %6s\n" % ("encoder", "QP", "pict/s", "kbit/s", "PSNR-Y", "PSNR-YUV",
                                                        "exact"))
        for n in names:
            for qp in qps:
                r = by.get((n, size, qp))
                if not r:
                    continue
                exact = "-" if r["exact"] is None else ("yes" if r["exact"] else "NO")
                out.write("  %-32s %3d %9.1f %10.1f %8.3f %8.3f %6s\n" % (ENCODERS[n][1], qp, r["fps"], r["kbps"],
                                                                        r["psnr_y"], r["psnr_yuv"], exact))

        def points(n, key):
            rs = [by[(n, size, qp)] for qp in qps if (n, size, qp) in by]
            return [r["kbps"] for r in rs], [r[key] for r in rs]

        def mean_fps(n):
            rs = [by[(n, size, qp)]["fps"] for qp in qps if (n, size, qp) in by]
            return math.exp(sum(math.log(f) for f in rs) / len(rs)) if rs else None

        if REFERENCE in names:
            out.write("  BD-rate against %s, piecewise cubic (single cubic fit):\n" % ENCODERS[REFERENCE][1])
            for n in names:
                if n == REFERENCE:
                    continue
                cols = []
                for key in ("psnr_y", "psnr_yuv"):
                    col = []
                    for method in ("pchip", "cubic"):
                        try:
                            col.append("%+.1f %%" % bd_rate(*points(REFERENCE, key), *points(n, key), method=method))
                        except ValueError:
                            col.append("n/a")
                    cols.append("%8s (%s)" % tuple(col))
                out.write("    %-32s Y %-20s YUV %s\n" % (ENCODERS[n][1], cols[0], cols[1]))
        def rounds(n):
            return {qp: by[(n, size, qp)]["fps_rounds"] for qp in qps if (n, size, qp) in by}

        out.write("  speed: geometric mean over the QPs of the median pictures/s; against a peer the median of the\n"
                  "  round ratios [lowest-highest], each round's ratio the geometric mean over the QPs of ours / the\n"
                  "  peer's pictures/s in that round:\n")
        for n in names:
            f = mean_fps(n)
            if f is None:
                continue
            ratios = []
            for peer in (REFERENCE, "openh264"):
                paired = paired_speed(rounds(n), rounds(peer)) if peer in names and peer != n else None
                if paired:
                    ratios.append("%.2fx [%.2f-%.2f] %s" % (paired + (ENCODERS[peer][1],)))
            out.write("    %-32s %8.1f   %s\n" % (ENCODERS[n][1], f, ", ".join(ratios)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release", help="build folder with bench/encoder_compare (default %(default)s)")
    ap.add_argument("--sizes", default="640x480,1280x720", help="comma-separated WxH (default %(default)s)")
    ap.add_argument("--frames", type=int, default=300, help="pictures per stream (default %(default)s)")
    ap.add_argument("--noise", type=int, default=4,
                    help="strength of the temporal noise on the test pattern, 0 to 100 (default %(default)s)")
    ap.add_argument("--qps", default="22,26,30,34", help="comma-separated QPs (default %(default)s)")
    ap.add_argument("--encoders", default=",".join(ENCODERS), help="subset of " + ",".join(ENCODERS))
    ap.add_argument("--cores", default=None,
                    help="comma-separated cores; each size and QP runs its rounds pinned to one, several cores run "
                         "sizes and QPs side by side (default: the last core alone)")
    ap.add_argument("--pairs", type=int, default=5,
                    help="rounds of every encoder in turn on one core for each size and QP; speeds are the median "
                         "and ratios the median of the rounds' ratios (default %(default)s)")
    ap.add_argument("--vexa-args", default="", help="extra arguments for vexa_encode, e.g. \"--slice-bytes 960\"")
    ap.add_argument("--profile", default=None,
                    help="comma-separated QPs: also profile ours (camera CAVLC) at the larger size with perf")
    ap.add_argument("--no-memory", action="store_true", help="skip the peak resident sizes")
    ap.add_argument("--work", default=None, help="folder for content and streams (kept; default: a temporary one)")
    ap.add_argument("--keep", action="store_true", help="keep the streams in the work folder")
    ap.add_argument("--json", default=None, help="also write the results to this file")
    args = ap.parse_args()

    try:
        sizes = [parse_size(s) for s in args.sizes.split(",")]
        qps = [int(q) for q in args.qps.split(",")]
    except (argparse.ArgumentTypeError, ValueError) as e:
        ap.error(str(e))
    if any(q < 0 or q > 51 for q in qps) or args.frames < 1 or args.pairs < 1 or not 0 <= args.noise <= 100:
        ap.error("QPs are 0 to 51, --frames and --pairs at least 1, --noise 0 to 100")
    try:
        profile_qps = [int(q) for q in args.profile.split(",")] if args.profile else []
    except ValueError:
        ap.error("--profile wants comma-separated QPs")
    if profile_qps and not shutil.which("perf"):
        ap.error("--profile needs perf (Debian package linux-perf)")
    names = [n for n in args.encoders.split(",") if n]
    unknown = [n for n in names if n not in ENCODERS]
    if unknown:
        ap.error("unknown encoders: " + ", ".join(unknown))
    args.cores = [int(c) for c in args.cores.split(",")] if args.cores else [os.cpu_count() - 1]

    tools = find_tools(args.build)
    if not tools["vexa"]:
        sys.exit("compare.py: %s/bench/encoder_compare/vexa_encode is missing (build the project first)" % args.build)
    if not tools["openh264"] and "openh264" in names:
        print("compare.py: openh264_encode was not built (libopenh264-dev missing): OpenH264 left out")
        names.remove("openh264")
    for prog in ["ffmpeg", "taskset", "/usr/bin/time"] + (["x264"] if any(ENCODERS[n][0] == "x264" for n in names) else []):
        found = os.access(prog, os.X_OK) if os.path.isabs(prog) else shutil.which(prog)
        if not found:
            sys.exit("compare.py: %s is not installed" % prog)

    temporary = args.work is None
    args.work = args.work or tempfile.mkdtemp(prefix="encoder_compare_")
    os.makedirs(args.work, exist_ok=True)
    try:
        sources = {s: make_content(args.work, s[0], s[1], args.frames, args.noise) for s in sizes}
        jobs = [(s, qp, sources[s]) for s in sizes for qp in qps]
        load = os.getloadavg()
        start = time.time()
        with ThreadPoolExecutor(max_workers=len(args.cores)) as pool:
            free = list(args.cores)

            def one(job):
                core = free.pop()
                try:
                    return encode_point(job + (core,), names, args, tools)
                finally:
                    free.append(core)

            results = [r for point in pool.map(one, jobs) for r in point]
        largest = max(sizes, key=lambda s: s[0] * s[1])
        mem = None if args.no_memory else memory(args, tools, largest, sources[largest])
        profiles = [(qp, profile(args, tools, largest, sources[largest], qp)) for qp in profile_qps]
    except Failure as e:
        sys.exit("compare.py: %s" % e)
    finally:
        if temporary:
            shutil.rmtree(args.work, ignore_errors=True)

    out = sys.stdout
    end_load = os.getloadavg()
    out.write("%d pictures a stream, %d rounds, cores %s, load average %.1f %.1f %.1f at the start, %.1f %.1f %.1f "
              "at the end, %.0f s\n" % ((args.frames, args.pairs, ",".join(map(str, args.cores))) + load + end_load +
                                       (time.time() - start,)))
    if args.vexa_args:
        out.write("ours with: %s\n" % args.vexa_args)
    print_table(results, names, sizes, qps, out)
    w, h = largest
    for qp, rows in profiles:
        out.write("\nprofile of ours (camera CAVLC) at %dx%d QP %d, share of all samples\n" % (w, h, qp))
        for pct, sym in rows:
            out.write("  %6.2f %%  %s\n" % (pct, sym))
    if mem:
        out.write("\npeak resident size at %dx%d (KiB; ours also before the encoder existed)\n" % (w, h))
        for label, rss, start_kb in mem:
            out.write("  %-32s %8d%s\n" % (label, rss, "" if start_kb is None else "   (%d before)" % start_kb))
    bad = [r for r in results if r["exact"] is False]
    if bad:
        out.write("\nNOT BIT-EXACT: FFmpeg's decoding differs from our reconstruction for %s\n"
                  % ", ".join("%s %s QP %d" % (r["encoder"], r["size"], r["qp"]) for r in bad))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"results": results, "memory": mem}, f, indent=1)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
