#!/usr/bin/env bash
# The main job: the program Brevonix in a conference with a demo member, all
# on this machine, with throw-away state.
#
#   tools/demo.sh [BUILD_DIR]          (default build/release)
#
# Starts the local directory server (the user's account and the demo member,
# both active), the local conference server, the demo member (the headless
# client: answers at once, sends its generated camera, speaks a greeting into
# its microphone on a PulseAudio server of its own, greets in the chat) and
# Brevonix logged in, which calls the demo member through a link on its
# command line.
#
# With DISPLAY set the window opens on that display with the user's own
# runtime folder (XDG_RUNTIME_DIR, where it finds the user's sound server and
# keeps its single-instance channel) and sound devices, and runs until it is
# closed or Ctrl+C; a Brevonix of the user's that already runs is not
# disturbed: the demo says so and ends. Without DISPLAY it runs on a
# virtual display with a window manager and a tray for about
# BREVONIX_DEMO_SECONDS (20) seconds: the login view (the password typed by
# real key events), the main window, then the call through a second start
# that hands the link to the running program; it writes a screenshot of each
# into BREVONIX_DEMO_SHOTS (BUILD_DIR/demo), prints "screenshot PATH" for
# each and exits 0.
#
# The client always reaches the conference server on its fixed ports (UDP
# 3443, TCP 443), so everything runs in network and process namespaces of
# its own: as root directly, otherwise in a user namespace (unshare -r). When
# neither is possible (or the display is reached over the network) the
# servers take UDP 3443 on the machine's loopback and the TCP fallback on 443
# is left out. Nothing is left running at the end either way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/release}" && pwd)
seconds=${BREVONIX_DEMO_SECONDS:-20}
# startup: no screenshots; measure the program's start-up instead
# (bench/startup/startup.sh), BREVONIX_DEMO_ROUNDS rounds of each start.
mode=${BREVONIX_DEMO_MODE:-show}
rounds=${BREVONIX_DEMO_ROUNDS:-5}
[ "$mode" = startup ] && unset DISPLAY
shots=${BREVONIX_DEMO_SHOTS:-$bin/demo}

say() { echo "demo: $*"; }
die() { echo "demo: $*" >&2; exit 1; }

for program in Brevonix tools/confserver/confserver tools/brevoclient/brevoclient; do
  [ -x "$bin/$program" ] || die "$bin/$program is not built (run tools/run-demo.sh)"
done

# ---- the network: namespaces where they can be had --------------------------
if [ "${BREVONIX_DEMO_INSIDE:-}" = "" ]; then
  remote_display=0
  case ${DISPLAY:-} in *?:*) [ "${DISPLAY%%:*}" = "" ] || [ "${DISPLAY%%:*}" = unix ] || remote_display=1 ;; esac
  if [ "$remote_display" = 0 ] && command -v unshare >/dev/null; then
    if [ "$(id -u)" -eq 0 ] && unshare -n -p -f true 2>/dev/null; then
      BREVONIX_DEMO_INSIDE=root exec unshare -n -p -f --kill-child bash "$0" "$bin"
    elif unshare -r -n -p -f true 2>/dev/null; then
      BREVONIX_DEMO_INSIDE=user exec unshare -r -n -p -f --kill-child bash "$0" "$bin"
    fi
  fi
  BREVONIX_DEMO_INSIDE=host
fi
case $BREVONIX_DEMO_INSIDE in
  root) ip link set lo up
        say "network: a network namespace of its own (loopback only; UDP 3443 and TCP 443)" ;;
  user) ip link set lo up
        say "network: a user and network namespace of its own (unshare -r; loopback only; UDP 3443 and TCP 443)" ;;
  host) say "network: no namespace could be made here; the servers use UDP 3443 on this machine's loopback" \
            "and the TCP fallback on port 443 is left out" ;;
esac

# ---- throw-away state ---------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/brevonix-demo.XXXXXX")
pids=()
program_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$program_pid" 2>/dev/null || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; say "ended by Ctrl+C"; exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work"/{data,config,cache,home,files,tmp,runtime}
chmod 700 "$work" "$work/runtime"
key=$work/payload.key
head -c 32 /dev/urandom >"$key"
password=$(head -c 9 /dev/urandom | od -An -tx1 | tr -d ' \n')
you_mail=you@example.org
member_mail=member@example.org
member="Demo Member/$member_mail"

# Waits up to $2 seconds for a line holding $3 in file $1.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qF -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# ---- the display -------------------------------------------------------------
headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  command -v Xvfb >/dev/null || die "Xvfb is missing (tools/setup-deps.sh installs it)"
  command -v xdotool >/dev/null || die "xdotool is missing (tools/setup-deps.sh installs it)"
  Xvfb -displayfd 3 -screen 0 1024x720x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || die "the virtual display does not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(tr -dc 0-9 <"$work/display")
  # A window manager with a system tray, as on a desktop. It sets the
  # wallpaper at start through fbsetbg, which opens a message window where no
  # wallpaper setter is installed: a silent stand-in takes its place.
  if command -v fluxbox >/dev/null; then
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/fbsetbg"
    chmod +x "$work/bin/fbsetbg"
    HOME=$work/home PATH=$work/bin:$PATH fluxbox >"$work/fluxbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
  if [ "$mode" = startup ]; then
    say "display: a virtual display ($DISPLAY, 1024x720) with fluxbox and its tray, for the start-up figures ($rounds rounds of three starts)"
  else
    say "display: a virtual display ($DISPLAY, 1024x720) with fluxbox and its tray, for about $seconds seconds"
  fi
else
  say "display: $DISPLAY; close the window or press Ctrl+C to end"
  # The program keeps its single-instance channel in the runtime folder: a
  # second start there would hand the demo's link to a Brevonix already running.
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/Brevonix.socket" ] &&
     python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \
       "$XDG_RUNTIME_DIR/Brevonix.socket" 2>/dev/null; then
    die "Brevonix already runs on this desktop ($XDG_RUNTIME_DIR/Brevonix.socket); quit it before the demo"
  fi
fi

# ---- sound: the demo member's own PulseAudio server ---------------------------
# Its devices: member_voice (the greeting plays into it; its monitor is the
# member's microphone) and member_ear; without a display also the program's
# you_ear and you_mic.
pulse=""
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  mkdir -p "$work/pulse" && chmod 700 "$work/pulse"
  pulse=unix:$work/pulse/native
  XDG_RUNTIME_DIR=$work/pulse HOME=$work/home PULSE_STATE_PATH=$work/pulse \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes --use-pid-file=no \
    --log-target=file:"$work/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" >/dev/null 2>&1 &
  pids+=($!)
  pa() { HOME=$work/home PULSE_SERVER=$pulse "$@"; }
  for _ in $(seq 100); do pa pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if pa pactl info >/dev/null 2>&1; then
    for sink in member_voice member_ear you_ear you_mic; do
      pa pactl load-module module-null-sink sink_name=$sink rate=16000 channels=1 >/dev/null
    done
    pa pactl set-default-sink you_ear
    pa pactl set-default-source you_mic.monitor
  else
    say "sound: PulseAudio does not start here; the demo member is silent"
    pulse=""
  fi
else
  say "sound: PulseAudio is missing; the demo member is silent"
fi

# ---- the servers ---------------------------------------------------------------
cat >"$work/accounts.json" <<END
[{"email": "$you_mail", "name": "You", "password": "$password", "moderator": 4, "usl": "127.0.0.1",
  "online": 1, "contacts": ["$member_mail"]},
 {"email": "$member_mail", "name": "Demo Member", "password": "$(head -c 9 /dev/urandom | od -An -tx1 | tr -d ' \n')",
  "usl": "127.0.0.1", "online": 1, "contacts": ["$you_mail"]}]
END
python3 "$root/tools/dirserver/dirserver.py" --port 0 --activate-new --accounts "$work/accounts.json" >"$work/directory.log" 2>&1 &
pids+=($!)
wait_for "$work/directory.log" 10 PORT || die "the directory server does not start: $(cat "$work/directory.log")"
directory_port=$(sed -n 's/^PORT //p' "$work/directory.log" | head -1)

server_ports=()
[ "$BREVONIX_DEMO_INSIDE" = host ] && server_ports=(--tcp-port 0 --proxy-port 0)
"$bin/tools/confserver/confserver" --bind 127.0.0.1 --key-file "$key" --no-commands --log "$work/server.log" \
  "${server_ports[@]}" >"$work/server.out" 2>&1 &
pids+=($!)
wait_for "$work/server.log" 10 '"ready"' || die "the conference server does not start: $(cat "$work/server.out")"

# ---- the demo member ----------------------------------------------------------
# Every call it answers gets its camera and a chat greeting; it is ready for
# the next call when the user hangs up.
for _ in $(seq 50); do
  cat <<'END'
wait event_new_participant 86400000
video on 320 240
chat "Hello! I am the demo member: you see my generated camera and hear my greeting."
wait event_leave_conference 86400000
video off
END
done >"$work/member.commands"
member_audio=()
[ -n "$pulse" ] && member_audio=(--audio-in member_voice.monitor --audio-out member_ear)
PULSE_SERVER=$pulse HOME=$work/home BREVONIX_PAYLOAD_KEY_FILE=$key \
  "$bin/tools/brevoclient/brevoclient" --server 127.0.0.1 --name "$member" --ip-port 7000 --answer accept \
  --video synthetic "${member_audio[@]}" <"$work/member.commands" >"$work/member.log" 2>&1 &
pids+=($!)
wait_for "$work/member.log" 15 "event_server_connection 1" || die "the demo member does not log in: $(tail -5 "$work/member.log")"
if [ -n "$pulse" ] && command -v espeak-ng >/dev/null && command -v paplay >/dev/null; then
  espeak-ng -w "$work/greeting.wav" "Hello, this is the demo member of Brevonix. You hear me through the conference." \
    2>/dev/null
  ( while :; do pa paplay -d member_voice "$work/greeting.wav" 2>/dev/null || exit; sleep 3; done ) &
  pids+=($!)
fi

# ---- the program ----------------------------------------------------------------
settings=$work/data/Korvan\ GmbH/Brevonix
mkdir -p "$settings"
{
  echo "[General]"
  echo "Email=$you_mail"
  # Without a display the login view comes first and the password is typed.
  [ "$headless" = 1 ] || echo "Password=$(printf %s "$password" | md5sum | cut -d' ' -f1)"
  echo "Database%20Url=http://127.0.0.1:$directory_port/"
  echo "use%20IE%20ProxySettings=0"
  echo "IP%20Port=6000"
  echo "Save%20Dir=$work/files"
} >"$settings/Brevonix.ini"

# Settings, data, configuration, cache and temporary files are the demo's;
# with a display the runtime folder, the sound server and the session bus
# stay the user's, so the program plays and records on the user's devices.
program_env=(XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
             TMPDIR="$work/tmp" BREVONIX_PAYLOAD_KEY_FILE="$key" http_proxy= https_proxy= HTTP_PROXY= HTTPS_PROXY=
             QT_QPA_PLATFORM=xcb)
[ "$headless" = 1 ] && program_env+=(XDG_RUNTIME_DIR="$work/runtime")
link="callto:Demo%20Member/$member_mail"
if [ "$headless" = 0 ]; then
  env "${program_env[@]}" "$bin/Brevonix" "$link" >"$work/program.log" 2>&1 &
  program_pid=$!
  say "Brevonix calls the demo member; its console: $work/program.log"
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" -eq 0 ] || { tail -20 "$work/program.log" >&2; die "Brevonix ended with $status"; }
  say "the window was closed"
  exit 0
fi

# Milliseconds from the program's start until file $1 holds $3 lines with $2
# (polled every 10 ms); further arguments go to the program.
measure() {
  local log=$1 marker=$2 count=$3 start now
  shift 3
  : >"$work/program.log"
  start=$(date +%s%N)
  env "${program_env[@]}" "$bin/Brevonix" "$@" >"$work/program.log" 2>&1 &
  program_pid=$!
  for _ in $(seq 6000); do
    [ "$(grep -cF -- "$marker" "$log" 2>/dev/null)" -ge "$count" ] && break
    sleep 0.01
  done
  now=$(date +%s%N)
  [ "$(grep -cF -- "$marker" "$log" 2>/dev/null)" -ge "$count" ] || die "no \"$marker\" within a minute: $(tail -5 "$work/program.log")"
  echo $(((now - start) / 1000000))
  # Closing the window hangs up, logs off and quits, as a user ends it.
  local window
  window=$(xdotool search --sync --onlyvisible --pid "$program_pid" 2>/dev/null | head -1)
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key alt+F4
  for _ in $(seq 200); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

if [ "$mode" = startup ]; then
  program_env+=(HOME="$work/home" PULSE_SERVER="$pulse" QML_IMPORT_TRACE=1)
  hash=$(printf %s "$password" | md5sum | cut -d' ' -f1)
  login=() main=() call=()
  for ((round = 0; round < rounds; round++)); do
    sed -i '/^Password=/d' "$settings/Brevonix.ini"
    login+=("$(measure "$work/program.log" "QQmlImports(qrc:/qml/PopUpLogin.qml)" 1)")
    echo "Password=$hash" >>"$settings/Brevonix.ini"
    main+=("$(measure "$work/program.log" "QQmlImports(qrc:/qml/main.qml)" 1)")
    # The member joined and sends its camera: one more "video sending".
    call+=("$(measure "$work/member.log" "video sending" $((round + 1)) "$link")")
  done
  echo "start-up of Brevonix, median of $rounds rounds (ms):"
  printf '  process start to the login view:                 %s\n' "$(printf '%s\n' "${login[@]}" | median)"
  printf '  process start to the main window (saved login):  %s\n' "$(printf '%s\n' "${main[@]}" | median)"
  printf '  process start to the conference (link):          %s\n' "$(printf '%s\n' "${call[@]}" | median)"
  printf '  all rounds: login %s; main %s; conference %s\n' "${login[*]}" "${main[*]}" "${call[*]}"
  exit 0
fi

# Without a display: login view, main window, conference; one screenshot each.
mkdir -p "$shots"
program_env+=(HOME="$work/home" PULSE_SERVER="$pulse" QML_IMPORT_TRACE=1)
screenshot() { # name
  local file=$shots/$1.png
  ffmpeg -loglevel error -y -f x11grab -video_size 1024x720 -i "$DISPLAY+0,0" -frames:v 1 "$file"
  echo "screenshot $file"
}
shown() { wait_for "$work/program.log" "$2" "QQmlImports(qrc:/qml/$1)"; }
started=$(date +%s)
env "${program_env[@]}" "$bin/Brevonix" >"$work/program.log" 2>&1 &
program_pid=$!
shown PopUpLogin.qml 30 || { tail -20 "$work/program.log" >&2; die "no login view"; }
sleep 2
screenshot login
window=$(xdotool search --sync --onlyvisible --pid "$program_pid" 2>/dev/null | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
# The e-mail field has the focus and holds the stored address.
xdotool key --delay 100 Tab
xdotool type --delay 60 "$password"
xdotool key Return
shown main.qml 30 || { tail -20 "$work/program.log" >&2; die "no main window after the login"; }
sleep 3
screenshot main
# A second start hands the link to the running program and ends.
env "${program_env[@]}" "$bin/Brevonix" "$link" >"$work/second.log" 2>&1 || die "the second start failed"
wait_for "$work/member.log" 30 "video sending" || die "the demo member was not called: $(tail -5 "$work/member.log")"
sleep 4
screenshot conference
while [ $(($(date +%s) - started)) -lt "$seconds" ]; do sleep 1; done
# Closing the window (as the user would) ends the call and the program.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key alt+F4
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program_pid" 2>/dev/null; then
  say "the window did not close; ending the program"
else
  wait "$program_pid" || die "Brevonix ended with $?"
  program_pid=""
fi
wait_for "$work/member.log" 5 event_leave_conference || true
say "done: the conference ran $(($(date +%s) - started)) seconds"
