#!/usr/bin/env bash
# The program itself (Brevonix with its window and video area) receiving K
# swarm members: its CPU, resident size and threads while the members send,
# and a screenshot of the video area. As root: everything runs in a network
# namespace of its own with its own virtual display, the program pinned to
# one core and the servers and the swarm to others.
#
#   bash tools/swarm/programload.sh [BUILD_DIR] [K] [SECONDS]
#
# VIDEO=WxH sets the members' picture size (320x240); PROGRAM_CPU and
# OTHER_CPUS the cores. bench/tilecpu/tilecpu.py measures the window beside
# the headless client in one conference.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$root/build/release}" && pwd)
k=${2:-24}
window=${3:-20}
program_cpu=${PROGRAM_CPU:-7}
other_cpus=${OTHER_CPUS:-5,6}
video=${VIDEO:-320x240}

if [ "${PROGRAMLOAD_INSIDE:-}" = "" ]; then
  PROGRAMLOAD_INSIDE=1 exec unshare -n bash "$0" "$bin" "$k" "$window"
fi
ip link set lo up
work=$(mktemp -d /tmp/programload-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
wait_for() { # file seconds text
  for _ in $(seq $(($2 * 10))); do grep -q -- "$3" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# A display of its own, so no other window takes the focus from it.
display=:$((140 + RANDOM % 50))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

key=$work/key
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$key"
mail=load@example.org
password=$(head -c 9 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$work/accounts.json" <<END
[{"email": "$mail", "name": "Load You", "password": "$password", "moderator": 3, "usl": "127.0.0.1",
  "online": 1, "contacts": []}]
END
python3 "$root/tools/dirserver/dirserver.py" --port 0 --accounts "$work/accounts.json" >"$work/directory.log" 2>&1 &
pids+=($!)
wait_for "$work/directory.log" 10 PORT
directory_port=$(sed -n 's/^PORT //p' "$work/directory.log" | head -1)
taskset -c "$other_cpus" "$bin/tools/confserver/confserver" --bind 127.0.0.1 --key-file "$key" --no-commands \
  --quiet-relays --log "$work/server.log" >"$work/server.out" 2>&1 &
pids+=($!)
wait_for "$work/server.log" 10 '"ready"'

# Sound: a PulseAudio server of its own with a null speaker and microphone,
# so the members' speech is played as on a desktop.
mkdir -p "$work/pulse" "$work/tmp" "$work/home" && chmod 700 "$work/pulse"
XDG_RUNTIME_DIR=$work/pulse HOME=$work/home PULSE_STATE_PATH=$work/pulse \
  taskset -c "$other_cpus" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
  --use-pid-file=no --log-target=file:"$work/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$work/pulse/native
for _ in $(seq 100); do HOME=$work/home pactl info >/dev/null 2>&1 && break; sleep 0.1; done
HOME=$work/home pactl load-module module-null-sink sink_name=speaker >/dev/null
HOME=$work/home pactl load-module module-null-sink sink_name=mic rate=16000 channels=1 >/dev/null
HOME=$work/home pactl set-default-sink speaker
HOME=$work/home pactl set-default-source mic.monitor

settings=$work/data/Korvan\ GmbH/Brevonix
mkdir -p "$settings"
{
  echo "[General]"
  echo "Email=$mail"
  echo "Password=$(printf %s "$password" | md5sum | cut -d' ' -f1)"
  echo "Database%20Url=http://127.0.0.1:$directory_port/"
  echo "use%20IE%20ProxySettings=0"
  echo "IP%20Port=6000"
  echo "Auto%20Accept%20Calls=1"
  echo "Save%20Dir=$work/files"
} >"$settings/Brevonix.ini"
env XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" \
  HOME="$work/home" BREVONIX_PAYLOAD_KEY_FILE="$key" QT_QPA_PLATFORM=xcb QML_IMPORT_TRACE=1 \
  taskset -c "$program_cpu" "$bin/Brevonix" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
wait_for "$work/program.log" 60 "qrc:/qml/main.qml" || { tail -20 "$work/program.log"; exit 1; }
sleep 3

name="Load You/$mail"
taskset -c "$other_cpus" "$bin/tools/swarm/brevoswarm" --key-file "$key" --members "$k" --call "$name" --video "$video" \
  --media-ms $(((window + 10) * 1000)) --run-ms $(((window + 12) * 1000)) --report-ms 0 >"$work/swarm.out" 2>&1 &
pids+=($!)
wait_for "$work/swarm.out" $((60 + 2 * k)) settled || { tail -5 "$work/swarm.out"; exit 1; }
sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$program/stat"; }
c0=$(cpu); t0=$(date +%s.%N)
sleep "$window"
c1=$(cpu); t1=$(date +%s.%N)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$program/status")
threads=$(awk '/Threads/ {print $2}' "/proc/$program/status")
shot=$work/video-area-$k.png
ffmpeg -loglevel error -y -f x11grab -video_size 1600x1000 -i "$display+0,0" -frames:v 1 "$shot"
python3 - "$c0" "$c1" "$t0" "$t1" "$ticks" "$k" "$rss" "$threads" <<'END'
import sys
c0, c1, t0, t1, tick, k, rss, threads = map(float, sys.argv[1:])
cpu = 100 * (c1 - c0) / tick / (t1 - t0)
print(f"program K {int(k)}: CPU {cpu:.1f} % of one core ({cpu / k:.2f} % a stream), resident {rss / 1024:.1f} MB, "
      f"threads {int(threads)}")
END
echo "load average $(cut -d' ' -f1-3 /proc/loadavg); screenshot $shot; work $work"
