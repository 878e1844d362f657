#!/usr/bin/env python3
"""A client on a starved processor in a conference of four members with video
and speech: resident size, speech delay and video before, during and after
the overload, and whether any chat or file went missing.

One real client (brevoclient with the real audio devices of a PulseAudio
server of its own, real video decoding and its own generated camera) pinned
to one core; three swarm members send it camera video (640x480) and speech,
chat and files, and take its chat and files. After the first phase the
client's core is flooded with busy loops for the overload phase, then freed.
The test peers (server, members, sound server) run at a raised nice value so
that the machine's other work does not make them the slow part. As root:
everything runs in a network namespace of its own (the client uses the
server's fixed port).

    python3 tools/swarm/overload.py --build build/release --pre 60 --overload 300 --after 300

Speech delay is from a member's send (its --speech-log) to the moment the
client's playback device plays the packet (the client's audio trace).
Prints a table per 30 s (resident size, processor share, speech delay median
and 95th percentile, packets followed, pictures shown), the figures, the
drop counts, and what was lost; --targets adds the benchmark's targets,
--check exits 1 when something was lost, nothing was dropped, the resident
size grew by 30 MB or more, or the speech delay never came back.
"""

import argparse
import bisect
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from loadtable import cpu_seconds, percentile, status, wait_for

CLIENT = "Starved Client/starved@example.org"
WINDOW_S = 30


def now_us():
    return int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1e6)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def median(values):
    return percentile(values, 50)


class Run:
    def __init__(self, args):
        self.args = args
        self.work = args.keep or tempfile.mkdtemp(prefix="overload-")
        os.makedirs(self.work, exist_ok=True)
        self.processes = []
        self.loops = []

    def path(self, name):
        return os.path.join(self.work, name)

    def start(self, cmd, cpus, out, stdin=None, env=None, peer=False):
        # The test peers (server, members, sound server) run raised, so that
        # the machine's other work does not make them the slow part.
        full = (["nice", "-n", str(self.args.peer_nice)] if peer else []) + (["taskset", "-c", cpus] if cpus else []) + cmd
        p = subprocess.Popen(full, stdout=open(self.path(out), "w"), stderr=subprocess.STDOUT, stdin=stdin, env=env)
        self.processes.append(p)
        return p

    def stop_all(self):
        self.unload()
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()

    def load(self):
        for _ in range(self.args.loops):
            self.loops.append(subprocess.Popen(["taskset", "-c", self.args.client_cpu, "sh", "-c",
                                                "while :; do :; done"]))

    def unload(self):
        for p in self.loops:
            p.kill()
        for p in self.loops:
            p.wait()
        self.loops = []

    def pulse(self):
        runtime = self.path("runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime + "/pulse",
                   PULSE_STATE_PATH=self.path("pulse-state"), PULSE_SERVER="unix:" + runtime + "/native")
        self.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                    "--disable-shm=yes", "--use-pid-file=no", "--log-target=file:" + self.path("pulse.log"),
                    "--load=module-native-protocol-unix socket=" + runtime + "/native",
                    "--load=module-null-sink sink_name=speaker", "--load=module-null-sink sink_name=mic",
                    "--load=module-always-sink"], self.args.other_cpus, "pulse.out", env=env, peer=True)
        for _ in range(100):
            if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        subprocess.run(["pactl", "set-default-sink", "speaker"], env=env, capture_output=True)
        subprocess.run(["pactl", "set-default-source", "mic.monitor"], env=env, capture_output=True)
        return env

    def command(self, text):
        self.client.stdin.write(text.encode())
        self.client.stdin.flush()

    def main(self):
        a = self.args
        key = self.path("key")
        with open(key, "w") as f:
            f.write(os.urandom(16).hex())
        env = self.pulse()
        env.update(BREVONIX_PAYLOAD_KEY_FILE=key, QT_QPA_PLATFORM="offscreen")
        self.start([f"{a.build}/tools/confserver/confserver", "--bind", "127.0.0.1", "--key-file", key,
                    "--quiet-relays", "--no-commands", "--log", self.path("server.log")], a.other_cpus, "server.out",
                   peer=True)
        if not wait_for(self.path("server.log"), '"ready"', 20):
            raise SystemExit("the server does not start")
        client_bin = a.client or f"{a.build}/tools/brevoclient/brevoclient"
        recv = self.path("client-files")
        os.makedirs(recv, exist_ok=True)
        self.client = self.start([client_bin, "--server", "127.0.0.1", "--name", CLIENT, "--answer", "accept",
                                  "--use-p2p", "0", "--video", "synthetic", "--video-lines", "brief",
                                  "--audio-in", "", "--audio-out", "", "--audio-trace", self.path("trace.txt"),
                                  "--bit-rate", "4000", "--recv-dir", recv],
                                 a.client_cpu, "client.out", stdin=subprocess.PIPE, env=env)
        if not wait_for(self.path("client.out"), "audio running", 30):
            raise SystemExit("the client's audio does not start:\n" + read(self.path("client.out"))[-3000:])
        self.command(f"video on {a.client_video}\n")
        self.swarm = self.start([f"{a.build}/tools/swarm/brevoswarm", "--key-file", key, "--members", "3",
                                 "--call", CLIENT, "--video", a.video, "--fps", str(a.fps), "--video-kbps",
                                 str(a.kbps), "--chat-ms", "2000", "--file-ms", "20000", "--file-bytes", str(a.file_bytes),
                                 "--file-kbps", "400", "--media-ms", str((a.settle + a.pre + a.overload + a.after) * 1000),
                                 "--sent-log", self.path("sent.log"),
                                 "--speech-log", self.path("speech.log"), "--report-ms", "0"],
                                a.other_cpus, "swarm.out", peer=True)
        if not wait_for(self.path("swarm.out"), "settled", 90):
            raise SystemExit("the members did not settle:\n" + read(self.path("swarm.out"))[-3000:])
        joined = re.findall(r'^joined "Swarm (\d+)/', read(self.path("swarm.out")), re.M)
        slots = {i + 1: int(n) for i, n in enumerate(joined)}  # the client fills its slots in join order
        time.sleep(a.settle)

        file_path = self.path("client-file.bin")
        with open(file_path, "wb") as f:
            f.write(os.urandom(80000))
        total = a.pre + a.overload + a.after
        start = now_us()
        load_at, unload_at = start + a.pre * 1_000_000, start + (a.pre + a.overload) * 1_000_000
        samples = []
        chats = files = 0
        loaded = False
        next_tick = time.time()
        while True:
            t = now_us()
            if t >= start + total * 1_000_000:
                break
            if not loaded and load_at <= t < unload_at:
                self.load()
                loaded = True
            if loaded and t >= unload_at:
                self.unload()
                loaded = False
            second = (t - start) // 1_000_000
            samples.append((t, status(self.client.pid, "VmRSS"), cpu_seconds(self.client.pid)))
            if second % 2 == 0:
                self.command(f"chat client chat {chats}\n")
                chats += 1
            if second % 30 == 15:
                self.command(f"sendfile {file_path}\n")
                files += 1
            if second % 5 == 0:
                self.command("drops\n")
            next_tick += 1
            time.sleep(max(0.0, next_tick - time.time()))
        self.unload()
        end = now_us()
        wait_for(self.path("swarm.out"), "media stopped", 60)
        # What is on its way arrives, and the commands the client still has queued run.
        self.command("drops\necho commands done\n")
        wait_for(self.path("client.out"), "commands done", 120)
        time.sleep(5)
        self.swarm.send_signal(signal.SIGTERM)
        self.swarm.wait(timeout=60)
        time.sleep(2)
        self.command("quit\n")
        self.client.wait(timeout=60)
        return self.analyse(start, load_at, unload_at, end, samples, slots, chats, files, recv)

    def analyse(self, start, load_at, unload_at, end, samples, slots, chats, files, recv):
        a = self.args
        out = read(self.path("client.out"))
        swarm = read(self.path("swarm.out"))
        # Speech: sender's time of each (member, stamp), the client's play-out.
        sent = {}
        for line in open(self.path("speech.log")):
            n, stamp, us = line.split()
            sent.setdefault((int(n), int(stamp)), []).append(int(us))
        for v in sent.values():
            v.sort()
        mixed, played, decoded = {}, {}, []
        for line in open(self.path("trace.txt")):
            f = line.split()
            if len(f) < 6:
                continue
            kind, us, stamp, ra, rb, rc = (int(x) for x in f[:6])
            if kind == 7:
                played[ra] = (us, rb, rc)
            elif kind == 5:
                decoded.append((us, stamp, ra, rb, rc))
        delays = []  # (time played, delay ms)
        for us, stamp, block, half, slot in decoded:
            member = slots.get(slot)
            out_rec = played.get(block)
            times = sent.get((member, stamp))
            if member is None or not out_rec or not times:
                continue
            heard = out_rec[0] + out_rec[1] + max(0, out_rec[2]) + half * 20000
            i = bisect.bisect_right(times, us) - 1
            if i < 0:
                continue
            delays.append((heard, (heard - times[i]) / 1000.0))
        delays.sort()
        # Pictures shown, by window.
        shown = [int(m.group(1)) * 1000 for m in
                 re.finditer(r'^video "Swarm [^"]*" 0 \d+x\d+ index \d+ t (\d+)$', out, re.M)]
        drops = [(m.group(0)) for m in re.finditer(r"^drops .*$", out, re.M)]

        rows = []
        windows = (end - start) // (WINDOW_S * 1_000_000)
        for w in range(windows):
            w0, w1 = start + w * WINDOW_S * 1_000_000, start + (w + 1) * WINDOW_S * 1_000_000
            rss = [r for t, r, _ in samples if w0 <= t < w1]
            cpu = [(t, c) for t, _, c in samples if w0 <= t < w1]
            d = [v for t, v in delays if w0 <= t < w1]
            phase = "pre" if w1 <= load_at else ("overload" if w1 <= unload_at else
                                                  ("after" if w0 >= unload_at else "mixed"))
            rows.append({
                "t_s": w * WINDOW_S, "phase": phase,
                "rss_mb": max(rss) / 1024 if rss else float("nan"),
                "cpu_percent": 100 * (cpu[-1][1] - cpu[0][1]) / ((cpu[-1][0] - cpu[0][0]) / 1e6)
                if len(cpu) > 1 else float("nan"),
                "speech_ms_p50": median(d), "speech_ms_p95": percentile(d, 95), "speech_packets": len(d),
                "pictures": sum(1 for t in shown if w0 <= t < w1),
            })
        pre_rss = [r for t, r, _ in samples if start + 10_000_000 <= t < load_at]
        pre_delay = [v for t, v in delays if start + 10_000_000 <= t < load_at]
        unloaded = median(pre_delay)
        rss_before = max(pre_rss) / 1024 if pre_rss else float("nan")
        rss_overload = max((r for t, r, _ in samples if load_at <= t), default=0) / 1024
        # Recovery: from when on every second's median stays within 200 ms
        # of the unloaded figure.
        recovered_s = None
        seconds = {}
        for t, v in delays:
            if t >= unload_at:
                seconds.setdefault((t - unload_at) // 1_000_000, []).append(v)
        for s in sorted(seconds):
            if all(median(seconds[x]) <= unloaded + 200 for x in seconds if x >= s):
                recovered_s = s + 1
                break
        # Chat and files, both ways.
        members = sorted(set(slots.values()))
        lost = []
        for n in members:
            m = re.search(rf'member "Swarm {n:02d}/[^"]*" \w+ refusal -?\d+ sent pictures \d+ speech \d+ chat (\d+) '
                          rf'files (\d+) got pictures \d+ speech \d+ chat (\d+) files (\d+)', swarm)
            if not m:
                lost.append(f"no final line of member {n}")
                continue
            chat_sent, files_sent, chat_got, files_got = (int(x) for x in m.groups())
            got = len(re.findall(rf'"swarm chat {n} \d+"', out))
            if got != chat_sent:
                lost.append(f"member {n}: chat sent {chat_sent}, the client got {got}")
            if chat_got != chats:
                lost.append(f"member {n}: got {chat_got} of the client's {chats} chat messages")
            if files_got != files:
                lost.append(f"member {n}: got {files_got} of the client's {files} files")
        # A file that comes while another is still coming in is refused
        # ("busy"); every other one the members finished sending must arrive whole.
        refused_names, pending = set(), []
        for line in out.splitlines():
            m = re.match(r'event event_file_start \d+ "([^"]*)" \d+$', line)
            if m:
                pending.append(m.group(1))
            elif pending and line.startswith(("file receiving", "file refused")):
                name = pending.pop(0)
                if line.startswith("file refused"):
                    refused_names.add(name)
        refused = 0
        for m in re.finditer(r'member "Swarm (\d+)/[^"]*" \w+ refusal -?\d+ sent pictures \d+ speech \d+ chat \d+ '
                             r'files (\d+)', swarm):
            for k in range(int(m.group(2))):
                name = f"swarm-{int(m.group(1))}-{k}.bin"
                path = os.path.join(recv, name)
                if name in refused_names:
                    refused += 1
                elif not os.path.exists(path) or os.path.getsize(path) != a.file_bytes:
                    lost.append(f"the client has no whole {name}")
        result = {
            "rows": rows, "rss_before_mb": rss_before, "rss_peak_mb": rss_overload,
            "rss_growth_mb": rss_overload - rss_before, "speech_unloaded_ms": unloaded,
            "speech_recovered_s": recovered_s, "lost": lost, "drops": drops[-1] if drops else "",
            "chats_sent": chats, "files_sent": files, "files_refused_busy": refused, "work": self.work,
        }
        return result


def report(r):
    print(f"{'t s':>5} {'phase':>9} {'RSS MB':>7} {'CPU %':>6} {'speech p50':>10} {'p95':>7} {'packets':>7} "
          f"{'pictures':>8}")
    for row in r["rows"]:
        print(f"{row['t_s']:>5} {row['phase']:>9} {row['rss_mb']:>7.1f} {row['cpu_percent']:>6.1f} "
              f"{row['speech_ms_p50']:>10.0f} {row['speech_ms_p95']:>7.0f} {row['speech_packets']:>7} "
              f"{row['pictures']:>8}")
    for key in ("rss_before_mb", "rss_peak_mb", "rss_growth_mb", "speech_unloaded_ms"):
        print(f"figure {key} {r[key]:.1f}")
    print(f"figure speech_recovered_s {r['speech_recovered_s'] if r['speech_recovered_s'] is not None else 'never'}")
    print(f"drops {r['drops']}")
    if r.get("targets"):
        for name, ok in r["targets"].items():
            print(f"target {name} {'met' if ok else 'missed'}")
    for line in r["lost"]:
        print(f"lost {line}")
    print(f"work {r['work']}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/release")
    p.add_argument("--client", help="the client program (default: the build's brevoclient)")
    p.add_argument("--pre", type=int, default=60)
    p.add_argument("--overload", type=int, default=300)
    p.add_argument("--after", type=int, default=300)
    p.add_argument("--settle", type=int, default=10)
    p.add_argument("--loops", type=int, default=48)
    p.add_argument("--video", default="640x480")
    p.add_argument("--client-video", default="320 240")
    p.add_argument("--fps", type=int, default=15)
    p.add_argument("--kbps", type=int, default=600)
    p.add_argument("--client-cpu", default=str(os.cpu_count() - 1))
    p.add_argument("--other-cpus", default="")
    p.add_argument("--file-bytes", type=int, default=60000)
    p.add_argument("--peer-nice", type=int, default=-10, help="nice value of the server, members and sound server")
    p.add_argument("--keep", help="work directory to keep")
    p.add_argument("--json", help="write the result here")
    p.add_argument("--check", action="store_true",
                   help="exit 1 when something was lost, nothing was dropped, the resident size grew by 30 MB "
                        "or more, or the speech delay never came back")
    p.add_argument("--targets", action="store_true", help="print whether the benchmark's targets were met")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if not args.other_cpus:
        args.other_cpus = ",".join(str(c) for c in range(os.cpu_count()) if str(c) != args.client_cpu)
    if os.environ.get("OVERLOAD_INSIDE") != "1":
        if os.geteuid() != 0:
            print("skip: needs root (a network namespace of its own)")
            return 0
        env = dict(os.environ, OVERLOAD_INSIDE="1")
        return subprocess.call(["unshare", "-n", sys.executable] + sys.argv, env=env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    run = Run(args)
    try:
        r = run.main()
    finally:
        run.stop_all()
    if args.targets:
        r["targets"] = {
            "rss_within_10_mb": r["rss_growth_mb"] <= 10,
            "speech_back_within_200_ms_in_10_s": r["speech_recovered_s"] is not None and r["speech_recovered_s"] <= 10,
            "no_chat_or_file_lost": not r["lost"],
        }
    report(r)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(r, f, indent=1)
    if args.check:
        dropped = re.search(r"video (\d+)", r["drops"])
        ok = (not r["lost"] and r["speech_recovered_s"] is not None and r["rss_growth_mb"] < 30
              and dropped is not None and int(dropped.group(1)) > 0)
        return 0 if ok else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
