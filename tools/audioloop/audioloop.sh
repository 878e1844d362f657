#!/usr/bin/env bash
# Plays synthetic speech into one client's microphone and records what the
# other client's loudspeaker plays, on a PulseAudio server of its own (so the
# devices of other tests and of the machine stay out of it), then compares
# the two with audioloop-analyse.
#
#   tools/audioloop/audioloop.sh [--build DIR] [--local] [--use-p2p N] [--keep DIR] [--min-envelope C]
#                                [--text TEXT] [--settle SECONDS] [--echo SECONDS]
#
# The server's devices:
#   bx_probe       stereo null sink at 16 kHz; its monitor is recorded:
#                  left = what A's microphone hears, right = what B plays
#   bx_play        sink into the probe's left channel (the speech is played here)
#   bx_amic        A's microphone: the probe's left channel
#   bx_aspk        A's loudspeaker (a null sink)
#   bx_bmic        B's microphone: the monitor of a silent null sink
#   bx_bspk        B's loudspeaker: into the probe's right channel
# Both channels are recorded in one stream on one clock, so the delay between
# them is the mouth-to-ear latency.
#
# --local runs one hub that hears its own packets (tools/audioloop/hubloop),
# with A's microphone and B's loudspeaker; without it, two headless clients
# hold a conference through the local conference server in a network
# namespace of their own (root); --use-p2p is their "use P2P" setting (0: the
# speech goes through the server; 1, the default: over their direct link).
# Prints the analysis and, for a conference, how many speech messages the
# server relayed; exit code 0 when the envelopes correlate at least C
# (default 0.9).
#
# --echo: one hub whose microphone hears its own loudspeaker (the monitor of
# bx_aspk) while a far-end talker speaks the text over and over, for
# SECONDS after five to learn the echo; prints the echo that the canceller
# and the preprocessor leave (hubloop --far-end) and how often the canceller
# reset itself.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
args=("$@")
build=$root/build/release
local_mode=0
echo_s=0
use_p2p=1
keep=""
min_env=0.9
settle=3
text="Hello, this is a test of the conference audio path. One, two, three, four, five. \
The quick brown fox jumps over the lazy dog, and the speech comes through the other side."
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --local) local_mode=1; shift ;;
    --use-p2p) use_p2p=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --min-envelope) min_env=$2; shift 2 ;;
    --text) text=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --echo) echo_s=$2; local_mode=1; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--local] [--use-p2p N] [--keep DIR] [--min-envelope C] [--text TEXT] [--settle SECONDS] [--echo SECONDS]" >&2
       exit 2 ;;
  esac
done
build=$(cd "$build" && pwd) || exit 2
if [ "$local_mode" = 0 ] && [ "${BREVONIX_IN_NAMESPACE:-}" != 1 ]; then
  # The client always uses the server's fixed ports (3443, 443).
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "audioloop: the conference needs root for a network namespace of its own" >&2
    exit 2
  fi
  BREVONIX_IN_NAMESPACE=1 exec unshare -n bash "$0" "${args[@]}" --build "$build"
fi
for tool in pactl parec paplay espeak-ng; do
  command -v $tool >/dev/null || { echo "audioloop: $tool is missing" >&2; exit 2; }
done
command -v pulseaudio >/dev/null || { echo "audioloop: pulseaudio is missing" >&2; exit 2; }

work=$(mktemp -d /tmp/audioloop.XXXXXX)
pids=()
pulse_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null; wait "$pulse_pid" 2>/dev/null; fi
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -r "$work"/. "$keep"/ 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every wait below is for a condition; the caps (a minute) are only reached
# by a broken run, never by a slow machine.
wait_for() { # command...
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
bytes_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
has_bytes() { [ "$(bytes_of "$1")" -gt "$2" ]; }
wait_for_line() { # file pattern
  wait_for grep -q "$2" "$1" 2>/dev/null
}
relayed() { grep '"dir":"in"' "$work/server.log" | grep -c '"type":18,'; }
relay_idle() { # no speech message relayed within the last second
  local before
  before=$(relayed)
  sleep 1
  [ "$(relayed)" = "$before" ]
}

# The private server: its own runtime and state folders and socket; clients
# (pactl, parec, paplay and Qt's audio backend) find it through PULSE_SERVER.
export XDG_RUNTIME_DIR=$work/runtime
export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
export PULSE_STATE_PATH=$work/pulse-state
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/native
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# It also ends by itself half a minute after its last client, should this
# script be killed before its clean-up.
pulseaudio -n --daemonize=no --exit-idle-time=30 --disallow-exit --disable-shm=yes --use-pid-file=no \
  --log-target=file:"$work/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/native" >/dev/null 2>&1 &
pulse_pid=$!
wait_for pactl info >/dev/null 2>&1
pactl info >/dev/null 2>&1 || { echo "audioloop: the PulseAudio server does not start" >&2; cat "$work/pulse.log" >&2; exit 2; }
load() { # module args...
  pactl load-module "$@" >/dev/null || { echo "audioloop: cannot load $*" >&2; exit 2; }
}

load module-null-sink sink_name=bx_probe rate=16000 channels=2 channel_map=front-left,front-right
load module-remap-sink sink_name=bx_play master=bx_probe channels=1 channel_map=mono \
  master_channel_map=front-left remix=no
load module-remap-sink sink_name=bx_bspk master=bx_probe channels=1 channel_map=mono \
  master_channel_map=front-right remix=no
load module-remap-source source_name=bx_amic master=bx_probe.monitor channels=1 channel_map=mono \
  master_channel_map=front-left remix=no
load module-null-sink sink_name=bx_aspk rate=16000 channels=1
load module-null-sink sink_name=bx_bmic rate=16000 channels=1
pactl set-default-sink bx_aspk
pactl set-default-source bx_bmic.monitor

espeak-ng -w "$work/speech.wav" "$text" || exit 2

if [ "$echo_s" != 0 ]; then
  "$build/tools/audioloop/hubloop" --audio-in bx_aspk.monitor --audio-out bx_aspk --far-end "$work/speech.wav" --trace "$work/echo.trace" \
    --run-ms $(( (echo_s + 5) * 1000 )) >"$work/hubloop.log" 2>&1
  grep '^echo_' "$work/hubloop.log" || { cat "$work/hubloop.log" >&2; exit 2; }
  echo "echo_canceller_resets $(grep -c 'acting funny' "$work/hubloop.log")"
  exit 0
fi

# The recording runs before anything plays: it must show the speech's start.
parec -d bx_probe.monitor --rate=16000 --channels=2 --format=s16le --file-format=wav "$work/probe.wav" &
rec=$!
pids+=("$rec")
wait_for has_bytes "$work/probe.wav" 16000 || { echo "audioloop: the recording does not start" >&2; exit 2; }

speech_ms=$(( $(stat -c %s "$work/speech.wav") * 1000 / 44100 + 1000 ))
if [ "$local_mode" = 1 ]; then
  "$build/tools/audioloop/hubloop" --audio-in bx_amic --audio-out bx_bspk --trace "$work/local.trace" \
    --run-ms $(( speech_ms + 180000 )) >"$work/hubloop.log" 2>&1 &
  pids+=("$!")
  talkers=("$!")
  wait_for_line "$work/hubloop.log" "audio running" || { cat "$work/hubloop.log" >&2; echo "audioloop: audio does not run" >&2; exit 2; }
else
  ip link set lo up
  head -c 32 /dev/urandom >"$work/key"
  export BREVONIX_PAYLOAD_KEY_FILE=$work/key
  "$build/tools/confserver/confserver" --bind 127.0.0.1 --key-file "$work/key" --no-commands \
    --log "$work/server.log" >/dev/null 2>&1 &
  pids+=("$!")
  wait_for_line "$work/server.log" '"ready"' || { echo "audioloop: the conference server does not start" >&2; exit 2; }
  ann="Ann Lee/ann@example.org"
  bob="Bob Roe/bob@example.org"
  # The script ends the programs after the recording; their own end three
  # minutes on is for a script that was killed.
  run_ms=$(( speech_ms + 180000 ))
  # Bob answers at once; Ann calls him once her audio runs. Both keep
  # running after their commands until the end of the measurement.
  "$build/tools/brevoclient/brevoclient" --server 127.0.0.1 --name "$bob" --ip-port 7000 --answer accept \
    --use-p2p "$use_p2p" --audio-in bx_bmic.monitor --audio-out bx_bspk --audio-trace "$work/bob.trace" \
    --run-ms $run_ms >"$work/bob.log" 2>&1 </dev/null &
  pids+=("$!")
  talkers=("$!")
  "$build/tools/brevoclient/brevoclient" --server 127.0.0.1 --name "$ann" --ip-port 6000 \
    --use-p2p "$use_p2p" --audio-in bx_amic --audio-out bx_aspk --audio-trace "$work/ann.trace" \
    --run-ms $run_ms >"$work/ann.log" 2>&1 <<END &
wait "audio running"
call "$bob"
wait "event_new_participant \"$bob\""
END
  pids+=("$!")
  talkers+=("$!")
  for who in ann bob; do
    wait_for_line "$work/$who.log" "audio running" || { cat "$work/$who.log" >&2; echo "audioloop: $who's audio does not run" >&2; exit 2; }
  done
  wait_for_line "$work/ann.log" "event_new_participant \"$bob\"" \
    && wait_for_line "$work/bob.log" "event_new_participant \"$ann\"" \
    || { tail -20 "$work/ann.log" "$work/bob.log" >&2; echo "audioloop: no conference" >&2; exit 2; }
fi
# The first seconds settle the receiver's jitter buffer (and, in a
# conference, bring up the direct link); the measured speech comes after.
sleep "$settle"
# Over the direct link: the speech goes out once the server relays no more
# (the link is up).
if [ "$local_mode" = 0 ] && [ "$use_p2p" != 0 ]; then
  up=0
  for _ in $(seq 60); do relay_idle && { up=1; break; }; done
  [ "$up" = 1 ] || { echo "audioloop: the direct link does not come up" >&2; exit 2; }
fi
[ "$local_mode" = 0 ] && relayed_before=$(relayed)
paplay -d bx_play "$work/speech.wav"
# Two seconds more of the recording (its own clock) for the speech's tail.
wait_for has_bytes "$work/probe.wav" $(( $(bytes_of "$work/probe.wav") + 2 * 64000 ))
kill -INT "$rec"
wait "$rec" 2>/dev/null
# The clients end as at the end of their run and write their traces.
for p in "${talkers[@]}"; do kill -TERM "$p" 2>/dev/null; done
for p in "${talkers[@]}"; do wait "$p" 2>/dev/null; done
"$build/tools/audioloop/audioloop-analyse" --min-envelope "$min_env" "$work/probe.wav" | tee "$work/analysis.txt"
rc=${PIPESTATUS[0]}
if [ "$local_mode" = 0 ]; then
  echo "relayed_speech_messages $(relayed)"
  echo "relayed_during_speech $(( $(relayed) - relayed_before ))"
fi
total=$(awk '$1 == "latency_ms" { print $2 }' "$work/analysis.txt")
if [ -n "$total" ]; then
  if [ "$local_mode" = 1 ]; then
    "$build/tools/audioloop/audioloop-breakdown" --total "$total" "$work/local.trace"
  else
    "$build/tools/audioloop/audioloop-breakdown" --total "$total" "$work/ann.trace" "$work/bob.trace"
  fi
fi
exit $rc
