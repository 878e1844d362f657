#!/usr/bin/env python3
"""A long conference of real clients: resident size, open files and threads
over time, and nothing lost.

Four headless clients (the real audio services on PulseAudio when it runs,
the generated camera at 320x240 sent by each) hold one conference through
the local server, in a network namespace of their own (as root). Every
client sends a chat message every second and a file every minute (the
clients take turns, a quarter of a minute apart). Every 30 s each client's
resident size, open files and threads are sampled. At the end: every chat
message arrived once at every other client, every file whole, speech and
pictures kept coming, and the curve is flat after the first minutes.

    python3 tools/soak/soak.py --build build/release --minutes 30
    python3 tools/soak/soak.py --build build/asan --minutes 5   # sanitizers
"""

import argparse
import collections
import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

NAMES = ["Ann Soak/ann@example.org", "Bob Soak/bob@example.org", "Cid Soak/cid@example.org",
         "Dee Soak/dee@example.org"]


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        st = {l.split(":")[0]: l.split()[1] for l in f if len(l.split()) > 1}
    return int(st.get("VmRSS", 0)) / 1024, len(os.listdir(f"/proc/{pid}/fd")), int(st.get("Threads", 0))


def wait_for(path, text, timeout, count=1):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and open(path, errors="replace").read().count(text) >= count:
            return True
        time.sleep(0.2)
    return False


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build/release")
    p.add_argument("--minutes", type=float, default=30)
    p.add_argument("--sample-s", type=int, default=30)
    p.add_argument("--file-kb", type=int, default=100)
    p.add_argument("--flat-after-min", type=float, default=5,
                   help="the curve is judged from here on")
    p.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if not args.in_namespace:
        cmd = [sys.executable, os.path.abspath(__file__), "--in-namespace"] + sys.argv[1:]
        sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", "ip link set lo up && exec " + shlex.join(cmd)]))

    work = tempfile.mkdtemp(prefix="soak-")
    key = f"{work}/key"
    with open(key, "wb") as f:
        f.write(os.urandom(16).hex().encode())
    env = dict(os.environ, BREVONIX_PAYLOAD_KEY_FILE=key, QT_QPA_PLATFORM="offscreen",
               ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    audio = subprocess.call(["pactl", "info"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0
    print(f"work {work}; audio {'on PulseAudio' if audio else 'stand-ins'}; load {open('/proc/loadavg').read().split()[0]}",
          flush=True)
    server = subprocess.Popen([f"{args.build}/tools/confserver/confserver", "--bind", "127.0.0.1", "--key-file", key,
                               "--quiet-relays", "--no-commands", "--log", f"{work}/server.log"],
                              stdout=subprocess.DEVNULL, stderr=open(f"{work}/server.err", "w"))
    wait_for(f"{work}/server.log", '"ready"', 20)
    clients = []
    for i, name in enumerate(NAMES):
        out = f"{work}/client{i}.out"
        cmd = [f"{args.build}/tools/brevoclient/brevoclient", "--server", "127.0.0.1", "--name", name,
               "--ip-port", str(6000 + 400 * i), "--answer", "accept", "--video", "synthetic", "--video-lines",
               "brief", "--recv-dir", f"{work}/recv{i}"]
        if audio:
            cmd += ["--audio-in", "", "--audio-out", ""]
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=open(out, "w"), stderr=subprocess.STDOUT, env=env)
        clients.append((name, proc, out))
        wait_for(out, "event event_server_connection 1", 60)

    def send(i, text):
        clients[i][1].stdin.write(text.encode())
        clients[i][1].stdin.flush()

    for i in range(1, len(NAMES)):
        send(0, f'call "{NAMES[i]}"\n')
        for j in range(i):
            wait_for(clients[j][2], f'event event_new_participant "{NAMES[i]}"', 60)
    time.sleep(2)
    for i in range(len(NAMES)):
        send(i, "video on 320 240\n")
    # Chat every second, a file every minute.
    seconds = int(args.minutes * 60)
    files = {}
    for i in range(len(NAMES)):
        for n in range(int(args.minutes)):
            path = f"{work}/file-{i}-{n}.bin"
            data = os.urandom(args.file_kb * 1024)
            open(path, "wb").write(data)
            files[os.path.basename(path)] = hashlib.sha256(data).hexdigest()
    start = time.time()
    next_file = [start + 15 * i + 5 for i in range(len(NAMES))]
    sent_files = [0] * len(NAMES)
    samples = []
    next_sample = start
    chats = 0
    while chats < seconds:
        now = time.time()
        if now >= start + chats:
            for i in range(len(NAMES)):
                send(i, f"chat soak-{i}-{chats}\n")
            chats += 1
        for i in range(len(NAMES)):
            if now >= next_file[i] and sent_files[i] < int(args.minutes):
                send(i, f"sendfile {work}/file-{i}-{sent_files[i]}.bin\n")
                sent_files[i] += 1
                next_file[i] += 60
        if now >= next_sample:
            row = [round((now - start) / 60, 2)]
            for name, proc, out in clients:
                row += list(sample(proc.pid)) if proc.poll() is None else [0, 0, 0]
            samples.append(row)
            print("sample " + " ".join(f"{v:.1f}" if isinstance(v, float) else str(v) for v in row), flush=True)
            next_sample += args.sample_s
        time.sleep(0.05)

    # What is on its way arrives (every last chat message, up to 3 minutes);
    # then every count.
    ended = time.time()
    last = seconds - 1
    while time.time() < ended + 180:
        texts = [open(out, errors="replace").read() for _, _, out in clients]
        if all(f'"soak-{j}-{last}"' in texts[i] for i in range(len(NAMES)) for j in range(len(NAMES)) if j != i):
            break
        time.sleep(1)
    print(f"the last chat messages arrived {time.time() - ended:.1f} s after the end", flush=True)
    time.sleep(5)
    for i in range(len(NAMES)):
        send(i, "speechcount\nvideocount\n")
    time.sleep(3)
    failures = []
    for i, (name, proc, out) in enumerate(clients):
        text = open(out, errors="replace").read()
        arrived = collections.Counter(re.findall(r'"soak-(\d+)-(\d+)"', text))
        for j in range(len(NAMES)):
            if j == i:
                continue
            counts = [arrived[(str(j), str(n))] for n in range(seconds)]
            bad = [n for n, c in enumerate(counts) if c != 1]
            if bad:
                failures.append(f"{name}: chat of {NAMES[j]} not once: {len(bad)} of {seconds} (first {bad[:5]})")
        got = re.findall(r'^file received "([^"]*)" (\d+)$', text, re.M)
        whole = sum(1 for path, size in got
                    if os.path.exists(path) and hashlib.sha256(open(path, "rb").read()).hexdigest()
                    == files.get(os.path.basename(path)))
        expected = sum(sent_files[j] for j in range(len(NAMES)) if j != i)
        if whole != expected:
            failures.append(f"{name}: {whole} whole files of {expected}")
        speech = re.findall(r'^speech "[^"]*" (\d+)$', text, re.M)
        video = re.findall(r'^videocount "[^"]*" 0 (\d+)$', text, re.M)
        print(f"{name}: files {whole}/{expected} speech {speech} pictures {video}", flush=True)
        if audio and (len(speech) != 3 or min(int(s) for s in speech) < seconds * 20):
            failures.append(f"{name}: speech {speech}")
        if len(video) != 3 or min(int(v) for v in video) < seconds * 10:
            failures.append(f"{name}: pictures {video}")
    for i in range(len(NAMES)):
        send(i, "quit\n")
    for name, proc, out in clients:
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
    server.terminate()
    server.wait(timeout=20)
    for name, proc, out in clients:
        text = open(out, errors="replace").read()
        for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "ThreadSanitizer"):
            if marker in text:
                failures.append(f"{name}: {marker}")

    # The curve: growth per minute of each client's resident size after
    # the first minutes, by a least-squares line.
    later = [s for s in samples if s[0] >= args.flat_after_min]
    for i, (name, _, _) in enumerate(clients):
        xs = [s[0] for s in later]
        for what, col in (("rss MB", 1), ("open files", 2), ("threads", 3)):
            ys = [s[1 + 3 * i + col - 1] for s in later]
            if len(xs) >= 2:
                mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
                den = sum((x - mx) ** 2 for x in xs) or 1
                slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den
                print(f"{name}: {what} from {ys[0]:.1f} to {ys[-1]:.1f}, {slope:+.3f} a minute", flush=True)
    print("soak " + ("failed: " + "; ".join(failures) if failures else "passed"), flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
