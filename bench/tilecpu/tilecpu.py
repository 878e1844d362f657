#!/usr/bin/env python3
"""The program's CPU per video tile: the window (Brevonix on a virtual display
of its own) and the headless client (brevoclient) in the same conference of T
swarm members, each pinned to a core of its own, measured over the same
seconds. With --vs a second build's window joins the same conference, so two
builds are compared under the same load at the same time.

    python3 bench/tilecpu/tilecpu.py --build build/release --tiles 1,4,9,16 --runs 3
    python3 bench/tilecpu/tilecpu.py --build build/release --vs /tmp/base --tiles 16 --members 24
    python3 bench/tilecpu/tilecpu.py --build build/release --tiles 16 --members 24 --perf /tmp/prof

Needs root (a network namespace of its own: the clients use the server's
fixed ports). Each row: members, tiles, size, then for every client its CPU in
% of one core (median of the runs, min-max), per tile, and the window's
frames rendered per second when --frames is given (the scene graph's own
timing lines, which cost a little CPU of their own).
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "swarm"))
from loadtable import TICK, cpu_seconds, start, status, stop, wait_for  # noqa: E402

HEADLESS = "Head Less/headless@example.org"


def window_name(i):
    return f"Window {chr(ord('A') + i)}/window{i}@example.org"


def minor_faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def thread_seconds(pid):
    """CPU seconds by thread name (threads of one name summed)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except FileNotFoundError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICK
    return out


class Conference:
    """Servers, sound, displays and the real clients of one run."""

    def __init__(self, args, work, builds):
        self.args, self.work, self.builds = args, work, builds
        self.procs, self.windows = [], []
        self.key = f"{work}/key"
        with open(self.key, "w") as f:
            f.write(os.urandom(16).hex())
        self.env = dict(os.environ, BREVONIX_PAYLOAD_KEY_FILE=self.key)

    def spawn(self, cmd, cpus, out, **kw):
        p = start(cmd, cpus, out, **kw)
        self.procs.append(p)
        return p

    def sound(self):
        # One PulseAudio server with a null speaker and microphone for all clients.
        run = f"{self.work}/pulse"
        os.makedirs(run, mode=0o700, exist_ok=True)
        env = dict(self.env, XDG_RUNTIME_DIR=run, HOME=f"{self.work}/home", PULSE_STATE_PATH=run)
        self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                    "--disable-shm=yes", "--use-pid-file=no", f"--log-target=file:{self.work}/pulse.log",
                    f"--load=module-native-protocol-unix auth-anonymous=1 socket={run}/native"],
                   self.args.other_cpus, f"{self.work}/pulse.out", env=env)
        self.env["PULSE_SERVER"] = f"unix:{run}/native"
        pactl = lambda *a: subprocess.run(["pactl", *a], env=dict(self.env, HOME=f"{self.work}/home"),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        for _ in range(100):
            if pactl("info") == 0:
                break
            time.sleep(0.1)
        pactl("load-module", "module-null-sink", "sink_name=speaker", "rate=48000", "channels=2")
        pactl("load-module", "module-null-sink", "sink_name=mic", "rate=16000", "channels=1")
        pactl("set-default-sink", "speaker")
        pactl("set-default-source", "mic.monitor")

    def servers(self):
        accounts = [{"email": window_name(i).split("/")[1], "name": window_name(i).split("/")[0],
                     "password": "tiles", "moderator": 3, "usl": "127.0.0.1", "online": 1, "contacts": []}
                    for i in range(len(self.builds))]
        with open(f"{self.work}/accounts.json", "w") as f:
            json.dump(accounts, f)
        d = self.spawn([sys.executable, f"{ROOT}/tools/dirserver/dirserver.py", "--port", "0", "--accounts",
                        f"{self.work}/accounts.json"], self.args.other_cpus, f"{self.work}/directory.log")
        wait_for(f"{self.work}/directory.log", "PORT", 10)
        self.directory = int(re.search(r"PORT (\d+)", open(f"{self.work}/directory.log").read()).group(1))
        self.spawn([f"{self.builds[0]}/tools/confserver/confserver", "--bind", "127.0.0.1", "--key-file", self.key,
                    "--no-commands", "--quiet-relays", "--log", f"{self.work}/server.log"],
                   self.args.other_cpus, f"{self.work}/server.out")
        if not wait_for(f"{self.work}/server.log", '"ready"', 10):
            raise RuntimeError("the conference server does not start")
        return d

    def window(self, i, build, cpu):
        home = f"{self.work}/w{i}"
        display = f":{100 + (os.getpid() + i) % 400}"
        self.spawn(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], self.args.other_cpus,
                   f"{home}-xvfb.log")
        for _ in range(50):
            if subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        settings = f"{home}/data/Korvan GmbH/Brevonix"
        os.makedirs(settings)
        for sub in ("config", "cache", "tmp", "home", "files"):
            os.makedirs(f"{home}/{sub}")
        mail = window_name(i).split("/")[1]
        md5 = subprocess.run(["md5sum"], input=b"tiles", capture_output=True).stdout.split()[0].decode()
        with open(f"{settings}/Brevonix.ini", "w") as f:
            f.write("[General]\n"
                    f"Email={mail}\nPassword={md5}\n"
                    f"Database%20Url=http://127.0.0.1:{self.directory}/\n"
                    "use%20IE%20ProxySettings=0\n"
                    f"IP%20Port={6000 + 20 * i}\n"
                    "Auto%20Accept%20Calls=1\n"
                    f"Save%20Dir={home}/files\n")
        env = dict(self.env, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", TMPDIR=f"{home}/tmp", HOME=f"{home}/home",
                   XDG_RUNTIME_DIR=f"{home}/tmp", QT_QPA_PLATFORM="xcb", DISPLAY=display,
                   QML_IMPORT_TRACE="1")
        env.update(kv.split("=", 1) for kv in self.args.env)
        if self.args.frames:
            env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop=true"
        out = f"{home}.log"
        p = self.spawn([f"{build}/Brevonix"], str(cpu), out, env=env)
        self.windows.append({"name": window_name(i), "proc": p, "log": out, "display": display, "build": build})
        return p

    def headless(self, cpu):
        out = f"{self.work}/headless.log"
        cmd = [f"{self.builds[0]}/tools/brevoclient/brevoclient", "--server", "127.0.0.1", "--name", HEADLESS,
               "--answer", "accept", "--use-p2p", "0", "--video", "synthetic", "--video-lines", "brief",
               "--audio-in", "", "--audio-out", "", "--ip-port", "5700"]
        self.head = self.spawn(cmd, str(cpu), out, stdin=subprocess.PIPE,
                               env=dict(self.env, QT_QPA_PLATFORM="offscreen",
                                        XDG_RUNTIME_DIR=f"{self.work}/pulse"))
        self.headlog = out
        return self.head

    def command(self, text):
        self.head.stdin.write((text + "\n").encode())
        self.head.stdin.flush()

    def close(self):
        stop(*reversed(self.procs))


def one_run(args, builds, members, size, perf_dir, tag, swap):
    work = tempfile.mkdtemp(prefix=f"tilecpu-{tag}-")
    conf = Conference(args, work, builds)
    cpus = args.client_cpus.split(",")
    try:
        conf.sound()
        conf.servers()
        conf.headless(cpus[0])
        if not wait_for(conf.headlog, "audio running", 30):
            raise RuntimeError("the headless client's audio does not run")
        conf.command("audio off")
        # The windows change cores from run to run, so neither keeps the busier one.
        cores = cpus[1:1 + len(builds)]
        if swap:
            cores = cores[::-1]
        for i, b in enumerate(builds):
            conf.window(i, b, cores[i])
        for w in conf.windows:
            if not wait_for(w["log"], "qrc:/qml/main.qml", 120):
                raise RuntimeError(f"{w['name']}: no conference view ({w['log']})")
        # The windows join the headless client's conference one by one.
        for n, w in enumerate(conf.windows):
            conf.command(f'call "{w["name"]}"')
            if not wait_for(conf.headlog, "event_new_participant", 60, count=n + 1):
                raise RuntimeError(f"{w['name']} does not join")
        time.sleep(2)
        names = [w["name"] for w in conf.windows] + [HEADLESS]
        media_ms = (args.warm + args.window + 20) * 1000
        call = sum((["--call", n] for n in names), [])
        swarm_out = f"{work}/swarm.out"
        swarm = conf.spawn([f"{builds[0]}/tools/swarm/brevoswarm", "--key-file", conf.key, "--members", str(members),
                            *call, "--video", size, "--fps", str(args.fps), "--video-kbps", str(args.kbps),
                            "--media-ms", str(media_ms), "--run-ms", str(media_ms + 3000), "--report-ms", "0"],
                           args.other_cpus, swarm_out)
        if not wait_for(swarm_out, "settled", 60 + 3 * members):
            raise RuntimeError("the members do not settle")
        time.sleep(args.warm)
        clients = [(w["name"].split("/")[0], w["proc"]) for w in conf.windows] + [("headless", conf.head)]
        perfs = []
        if perf_dir:
            for w in conf.windows:
                tagname = w["name"].split("/")[0].replace(" ", "_")
                data = f"{perf_dir}/{tag}-{tagname}.data"
                perfs.append(subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "199",
                                               "--call-graph", "dwarf,8192", "-p",
                                               str(w["proc"].pid), "-o", data, "--", "sleep", str(args.window)],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        frames0 = [open(w["log"], errors="replace").read().count("Frame rendered") for w in conf.windows]
        th0 = [thread_seconds(p.pid) for _, p in clients]
        f0 = [minor_faults(p.pid) for _, p in clients]
        c0 = [cpu_seconds(p.pid) for _, p in clients]
        t0, m0 = time.time(), time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
        time.sleep(args.window)
        c1 = [cpu_seconds(p.pid) for _, p in clients]
        th1 = [thread_seconds(p.pid) for _, p in clients]
        f1 = [minor_faults(p.pid) for _, p in clients]
        t1, m1 = time.time(), time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
        frames1 = [open(w["log"], errors="replace").read().count("Frame rendered") for w in conf.windows]
        for p in perfs:
            p.wait(timeout=60)
        row = {"members": members, "size": size, "load": float(open("/proc/loadavg").read().split()[0])}
        for (name, p), a, b, ta, tb, fa, fb in zip(clients, c0, c1, th0, th1, f0, f1):
            row[name] = 100 * (b - a) / (t1 - t0)
            row[name + " faults/s"] = (fb - fa) / (t1 - t0)
            if args.threads:
                row[name + " threads"] = {n: round(100 * (tb[n] - ta.get(n, 0)) / (t1 - t0), 2)
                                          for n in sorted(tb) if tb[n] - ta.get(n, 0) > 0}
            row[name + " rss"] = status(p.pid, "VmRSS") / 1024
        if args.frames:
            for w, a, b in zip(conf.windows, frames0, frames1):
                row[w["name"].split("/")[0] + " frames/s"] = (b - a) / (t1 - t0)
        head = open(conf.headlog, errors="replace").read()
        row["tiles"] = len(set(re.findall(r'^video "([^"]*)" 0 ', head, re.M)))
        # What arrived: the pictures the headless client showed in the window.
        shown = [int(t) for t in re.findall(r'^video "[^"]*" 0 \d+x\d+ index \d+ t (\d+)$', head, re.M)]
        row["pictures/s"] = sum(1 for t in shown if m0 <= t <= m1) / (t1 - t0)
        if args.shots:
            for w in conf.windows:
                shot = f"{args.shots}/{tag}-{w['name'].split('/')[0].replace(' ', '_')}.png"
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1600x1000",
                                "-i", w["display"] + "+0,0", "-frames:v", "1", shot])
        if swarm.poll() is None:
            swarm.send_signal(signal.SIGINT)
        return row
    finally:
        conf.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return f"{statistics.median(values):.1f} ({min(values):.1f}-{max(values):.1f})"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build/release")
    p.add_argument("--vs", help="a second build whose window joins the same conference")
    p.add_argument("--tiles", default="1,4,9,16", help="tile counts; the members are as many")
    p.add_argument("--members", type=int, help="members for every row instead (more than 16 still shows 16)")
    p.add_argument("--sizes", default="320x240")
    p.add_argument("--fps", type=int, default=15)
    p.add_argument("--kbps", type=int, default=256)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--retries", type=int, default=2, help="more attempts at a run that failed or was starved")
    p.add_argument("--warm", type=int, default=5)
    p.add_argument("--window", type=int, default=20)
    p.add_argument("--client-cpus", default="5,6,7", help="headless client, window, second window")
    p.add_argument("--other-cpus", default="2,3,4", help="servers, swarm, displays, sound")
    p.add_argument("--frames", action="store_true", help="count the frames the windows render")
    p.add_argument("--threads", action="store_true", help="CPU by thread name")
    p.add_argument("--perf", help="record the windows with perf (software clock) into this folder")
    p.add_argument("--shots", help="a screenshot of each window at the end of its run, into this folder")
    p.add_argument("--env", action="append", default=[], metavar="KEY=VALUE", help="for the windows")
    p.add_argument("--keep", action="store_true", help="keep the work folders")
    p.add_argument("--json", help="write the rows here")
    p.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    builds = [os.path.abspath(args.build)] + ([os.path.abspath(args.vs)] if args.vs else [])
    if not args.in_namespace:
        cmd = [sys.executable, os.path.abspath(__file__), "--in-namespace"] + sys.argv[1:]
        sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", "ip link set lo up && exec " + shlex.join(cmd)]))
    for d in (args.perf, args.shots):
        if d:
            os.makedirs(d, exist_ok=True)
    print(f"load average at start {open('/proc/loadavg').read().split()[0]}; builds {' '.join(builds)}", flush=True)
    rows = []
    for size in args.sizes.split(","):
        for tiles in [int(x) for x in args.tiles.split(",") if x]:
            members = args.members or tiles
            runs = []
            expected = 0 if size == "off" else min(members, 16) * args.fps
            for r in range(args.runs):
                tag = f"{size}-{tiles}-{r}"
                for attempt in range(1 + args.retries):
                    try:
                        row = one_run(args, builds, members, size, args.perf, tag, r % 2 == 1)
                    except (RuntimeError, subprocess.TimeoutExpired) as e:
                        row = {"members": members, "size": size, "error": str(e)}
                    # A busy machine can starve the swarm: such a run measured another load.
                    if "error" not in row and row["pictures/s"] < 0.95 * expected:
                        row["error"] = f"the members sent {row['pictures/s']:.0f} pictures/s of {expected}"
                    print(json.dumps(row), flush=True)
                    if "error" not in row:
                        break
                runs.append(row)
            rows += runs
            ok = [r for r in runs if "error" not in r]
            names = [window_name(i).split("/")[0] for i in range(len(builds))] + ["headless"]
            cells = [f"{n} {spread([r.get(n) for r in ok])} %" for n in names]
            if args.frames:
                cells += [f"{n} {spread([r.get(n + ' frames/s') for r in ok])} frames/s" for n in names[:-1]]
            if args.vs and ok:
                cells.append("A/B " + spread([r[names[0]] / r[names[1]] for r in ok if r.get(names[1])]))
            if ok:
                cells.append("A/headless " + spread([r[names[0]] / r["headless"] for r in ok if r.get("headless")]))
                cells.append(f"tiles {ok[0]['tiles']}")
            print(f"| {size} | {members} members | " + " | ".join(cells) + " |", flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

if __name__ == "__main__":
    main()
