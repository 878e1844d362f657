#!/usr/bin/env python3
"""One real client receiving K swarm members, and the server relaying K
senders to one receiver: the load table.

Runs everything in a network namespace of its own (as root: the client uses
the server's fixed port), the client under test pinned to its own core and
the server and the swarm to others, so that the client's figures are its
own. For each K: the client's CPU per received stream, its resident size,
pictures shown against pictures sent (for the streams that have a window),
speech messages lost, and the delay of a picture from sending to showing
(p50, p99). With --relay: the server's messages per second and CPU for K
senders to one receiving swarm member.

    python3 tools/swarm/loadtable.py --build build/release --ks 1,4,8,16,24
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

CLIENT = "Load Client/load@example.org"
SINK = "Sink/sink@example.org"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """Processor seconds of the process; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICK


def status(pid, key):
    """A number of /proc/PID/status (kB for sizes); 0 once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


def wait_for(path, text, timeout, count=1):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path, errors="replace") as f:
                if f.read().count(text) >= count:
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    return False


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = min(len(values) - 1, max(0, int(round(p / 100 * (len(values) - 1)))))
    return values[k]


def member_number(name):
    m = re.match(r"Swarm (\d+)/", name)
    return int(m.group(1)) if m else None


def start(cmd, cpus, out, stdin=None, env=None):
    full = ["taskset", "-c", cpus] + cmd
    return subprocess.Popen(full, stdout=open(out, "w"), stderr=subprocess.STDOUT, stdin=stdin, env=env)


def stop(*processes):
    for p in processes:
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


def server_cmd(args, key, log):
    return [f"{args.build}/tools/confserver/confserver", "--bind", "127.0.0.1", "--key-file", key,
            "--quiet-relays", "--log", log]


def one_client(args, key, work, k):
    env = dict(os.environ, BREVONIX_PAYLOAD_KEY_FILE=key, QT_QPA_PLATFORM="offscreen")
    server = start(server_cmd(args, key, f"{work}/server-{k}.log"), args.server_cpus,
                   f"{work}/server-{k}.out", stdin=subprocess.PIPE)
    wait_for(f"{work}/server-{k}.log", '"ready"', 10)
    client_out = f"{work}/client-{k}.out"
    client_cmd = [f"{args.build}/tools/brevoclient/brevoclient", "--server", "127.0.0.1", "--name", CLIENT,
                  "--answer", "accept", "--use-p2p", "0", "--video", "synthetic", "--video-lines", "brief",
                  "--status-ms", "12000"]
    if args.audio:
        client_cmd += ["--audio-in", "", "--audio-out", ""]
    client = start(client_cmd, args.client_cpu, client_out, stdin=subprocess.PIPE, env=env)
    wait_for(client_out, "event event_server_connection 1", 20)
    if args.audio:
        wait_for(client_out, "audio running", 20)
    sent_log = f"{work}/sent-{k}.log"
    swarm_out = f"{work}/swarm-{k}.out"
    media_ms = (args.warm + args.window) * 1000 + 2000
    swarm = start([f"{args.build}/tools/swarm/brevoswarm", "--key-file", key, "--members", str(k), "--call", CLIENT,
                   "--video", args.size, "--fps", str(args.fps), "--video-kbps", str(args.kbps),
                   "--media-ms", str(media_ms), "--run-ms", str(media_ms + 5000), "--sent-log", sent_log,
                   "--report-ms", "0"],
                  args.swarm_cpus, swarm_out)
    row = {"K": k}
    try:
        if not wait_for(swarm_out, "settled", 60 + 2 * k):
            row["error"] = "members did not settle"
            return row
        time.sleep(args.warm)
        c0, t0 = cpu_seconds(client.pid), time.time()
        window_start = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
        time.sleep(args.window)
        c1, t1 = cpu_seconds(client.pid), time.time()
        window_end = time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
        row["rss_mb"] = status(client.pid, "VmRSS") / 1024
        row["threads"] = status(client.pid, "Threads")
        row["cpu_percent"] = 100 * (c1 - c0) / (t1 - t0)
        row["cpu_per_stream"] = row["cpu_percent"] / k
        wait_for(swarm_out, "media stopped", 30)
        time.sleep(2)  # what is on its way arrives
        client.stdin.write(b"speechcount\nvideocount\n")
        client.stdin.flush()
        wait_for(client_out, "videocount", 10)
        time.sleep(0.5)
        swarm.wait(timeout=60)
        out = open(swarm_out).read()
        sent_speech = {int(m.group(1)): int(m.group(2)) for m in
                       re.finditer(r'member "Swarm (\d+)/[^"]*" \w+ refusal -?\d+ sent pictures \d+ speech (\d+)', out)}
        sent_pictures = {int(m.group(1)): int(m.group(2)) for m in
                         re.finditer(r'member "Swarm (\d+)/[^"]*" \w+ refusal -?\d+ sent pictures (\d+)', out)}
        got_speech = {int(m.group(1)): int(m.group(2)) for m in
                      re.finditer(r'member "Swarm (\d+)/[^"]*" \w+ refusal .* got pictures \d+ speech (\d+)', out)}
        text = open(client_out, errors="replace").read()
        speech = {member_number(m.group(1)): int(m.group(2)) for m in re.finditer(r'^speech "([^"]*)" (\d+)$', text,
                                                                                   re.M)}
        row["joined"] = len(re.findall(r"^joined ", out, re.M))
        row["speech_sent"] = sum(sent_speech.values())
        row["speech_lost"] = sum(max(0, sent_speech[n] - speech.get(n, 0)) for n in sent_speech) if args.audio else None
        row["client_speech_back"] = sum(got_speech.values())
        # Pictures of the streams that had a window, and their delays.
        sends = {}
        for line in open(sent_log):
            n, pos, t = line.split()
            sends.setdefault((int(n), int(pos)), []).append(float(t))
        shown, delays = {}, []
        for m in re.finditer(r'^video "([^"]*)" 0 \d+x\d+ index (\d+) t (\d+)$', text, re.M):
            n = member_number(m.group(1))
            shown[n] = shown.get(n, 0) + 1
            t = float(m.group(3))
            if window_start <= t <= window_end:
                times = [s for s in sends.get((n, int(m.group(2))), []) if s <= t]
                if times:
                    delays.append(t - max(times))
        row["streams_shown"] = len(shown)
        row["pictures_sent"] = sum(sent_pictures.get(n, 0) for n in shown)
        row["pictures_shown"] = sum(shown.values())
        row["delay_p50_ms"] = percentile(delays, 50)
        row["delay_p99_ms"] = percentile(delays, 99)
        row["delays"] = len(delays)
        return row
    finally:
        stop(swarm, client, server)


def relay(args, key, work, k):
    server = start(server_cmd(args, key, f"{work}/relay-server-{k}.log"), args.client_cpu,
                   f"{work}/relay-server-{k}.out", stdin=subprocess.PIPE)
    wait_for(f"{work}/relay-server-{k}.log", '"ready"', 10)
    media_ms = (args.warm + args.window) * 1000
    sink = start([f"{args.build}/tools/swarm/brevoswarm", "--key-file", key, "--members", "1", "--names", SINK,
                  "--no-call", "--media-to", SINK, "--video", "off", "--speech", "off", "--report-ms", "0"],
                 args.swarm_cpus, f"{work}/sink-{k}.out")
    wait_for(f"{work}/sink-{k}.out", "settled", 20)
    senders = start([f"{args.build}/tools/swarm/brevoswarm", "--key-file", key, "--members", str(k), "--no-call",
                     "--media-to", SINK, "--video", args.size, "--fps", str(args.fps), "--video-kbps",
                     str(args.kbps), "--media-ms", str(media_ms), "--run-ms", str(media_ms + 3000),
                     "--report-ms", "0"], args.server_cpus, f"{work}/senders-{k}.out")
    row = {"K": k}
    try:
        wait_for(f"{work}/senders-{k}.out", "settled", 60)
        time.sleep(args.warm)
        server.stdin.write(b"relays\n")
        server.stdin.flush()
        time.sleep(0.3)
        c0, t0 = cpu_seconds(server.pid), time.time()
        before = relayed(f"{work}/relay-server-{k}.log")
        time.sleep(args.window)
        server.stdin.write(b"relays\n")
        server.stdin.flush()
        c1, t1 = cpu_seconds(server.pid), time.time()
        time.sleep(0.3)
        after = relayed(f"{work}/relay-server-{k}.log")
        row["messages_per_s"] = (after - before) / (t1 - t0)
        row["server_cpu_percent"] = 100 * (c1 - c0) / (t1 - t0)
        senders.wait(timeout=60)
        sink.terminate()
        sink.wait(timeout=20)
        out = open(f"{work}/senders-{k}.out").read()
        final = re.search(r"^final .* sent pictures (\d+) speech (\d+)", out, re.M)
        got = re.search(r"^final .* got pictures (\d+) speech (\d+)", open(f"{work}/sink-{k}.out").read(), re.M)
        row["pictures_sent"], row["speech_sent"] = int(final.group(1)), int(final.group(2))
        row["pictures_got"], row["speech_got"] = int(got.group(1)), int(got.group(2))
        return row
    finally:
        stop(senders, sink, server)


def relayed(log):
    """The latest count of relayed messages of every type, from the server's `relays` lines."""
    counts = {}
    for line in open(log, errors="replace"):
        if '"event":"relays"' in line:
            j = json.loads(line)
            counts[j["type"]] = j["count"]
    return sum(counts.values())


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build/release")
    p.add_argument("--ks", default="1,4,8,16,24,48,98")
    p.add_argument("--relay-ks", default="98", help="K for the server relay figures; empty: none")
    p.add_argument("--size", default="320x240")
    p.add_argument("--fps", type=int, default=15)
    p.add_argument("--kbps", type=int, default=256)
    p.add_argument("--warm", type=int, default=5)
    p.add_argument("--window", type=int, default=20)
    p.add_argument("--client-cpu", default="7")
    p.add_argument("--server-cpus", default="6")
    p.add_argument("--swarm-cpus", default="5")
    p.add_argument("--no-audio", dest="audio", action="store_false")
    p.add_argument("--json", help="write the rows here")
    p.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if not args.in_namespace:
        cmd = [sys.executable, os.path.abspath(__file__), "--in-namespace"] + sys.argv[1:]
        sys.exit(subprocess.call(["unshare", "-n", "sh", "-c", "ip link set lo up && exec " + shlex.join(cmd)]))
    work = tempfile.mkdtemp(prefix="loadtable-")
    key = f"{work}/key"
    with open(key, "wb") as f:
        f.write(os.urandom(16).hex().encode())
    rows = []
    load = open("/proc/loadavg").read().split()[:3]
    print(f"load average at start {' '.join(load)}; client on CPU {args.client_cpu}, server on {args.server_cpus},"
          f" swarm on {args.swarm_cpus}; work {work}", flush=True)
    for k in [int(x) for x in args.ks.split(",") if x]:
        row = one_client(args, key, work, k)
        row["load"] = open("/proc/loadavg").read().split()[0]
        rows.append(row)
        print(json.dumps(row), flush=True)
    for k in [int(x) for x in args.relay_ks.split(",") if x]:
        row = relay(args, key, work, k)
        row["load"] = open("/proc/loadavg").read().split()[0]
        row["relay"] = True
        rows.append(row)
        print(json.dumps(row), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
