#!/usr/bin/env bash
# The main job: runs the programs the project has so far against each other.
set -euo pipefail
bin=${1:-build/release}
echo "Brevonix: what the engine and the local conference server can show so far."

# The engine spine with test doubles in place of the layers above it.
if [ -x "$bin/tools/enginedemo/enginedemo" ]; then
  "$bin/tools/enginedemo/enginedemo"
fi

# The local conference server (tools/confserver/README.md): its default ports
# as root, high ports otherwise, a throw-away payload key; shows its ready
# line and stops.
if [ -x "$bin/tools/confserver/confserver" ]; then
  key=$(mktemp)
  head -c 32 /dev/urandom >"$key"
  ports=()
  [ "$(id -u)" -eq 0 ] || ports=(--udp-port 13443 --tcp-port 10443 --proxy-port 18080)
  (sleep 1; echo quit) | "$bin/tools/confserver/confserver" --key-file "$key" "${ports[@]}" | head -1 || true
  rm -f "$key"
fi

# A short conference: the local server and headless clients on loopback
# (tools/brevoclient/README.md).
if [ -x "$bin/tools/brevoclient/brevoclient" ]; then
  echo
  echo "A conference of headless clients through the local conference server:"
  bash "$(dirname "$0")/brevoclient/conference-demo.sh" "$bin"
fi
