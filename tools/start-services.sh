#!/usr/bin/env bash
# Starts what the tests need on this machine and prints the environment to
# use them: a virtual X display and a PulseAudio server with a null sink and
# its monitor as source. Safe to run again; running services are kept.
# Usage: eval "$(bash tools/start-services.sh)"
set -euo pipefail
state=${BREVONIX_SERVICES_DIR:-/tmp/brevonix-services}
mkdir -p "$state"
chmod 700 "$state"

display=:97
if ! xdpyinfo -display "$display" >/dev/null 2>&1; then
  # A server that died leaves its lock and socket behind; Xvfb refuses to start over them.
  pid=$(tr -dc 0-9 2>/dev/null </tmp/.X97-lock || true)
  if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then rm -f /tmp/.X97-lock /tmp/.X11-unix/X97; fi
  nohup Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X97 ] && break; sleep 0.1; done
fi

export XDG_RUNTIME_DIR="$state/pulse-runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
if ! pactl info >/dev/null 2>&1; then
  # As root PulseAudio warns but runs per user; --exit-idle-time=-1 keeps it up.
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
    --log-target=file:"$state/pulse.log" -n \
    --load="module-native-protocol-unix" \
    --load="module-null-sink sink_name=brevonix_sink" \
    --load="module-always-sink" >/dev/null 2>&1 || true
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink brevonix_sink >/dev/null 2>&1 || true
  pactl set-default-source brevonix_sink.monitor >/dev/null 2>&1 || true
fi
echo "export DISPLAY=$display"
echo "export XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
echo "export PULSE_RUNTIME_PATH=$PULSE_RUNTIME_PATH"
