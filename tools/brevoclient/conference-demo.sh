#!/usr/bin/env bash
# A short conference on loopback: the local conference server and headless
# clients. Ann calls Bob, who accepts; Ann calls Eve, who joins; Dan calls
# Ann, who refuses; they chat, compare their member lists and hang up.
# The client always uses the server's fixed ports (3443, 443), so as root it
# all runs in a network namespace of its own.
#
#   conference-demo.sh BUILD_DIR        (run as root)
set -euo pipefail
bin=$(cd "${1:?build folder}" && pwd)
if [ "${BREVONIX_IN_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "conference demo: needs root (the server takes ports 3443 and 443); skipped"
    exit 0
  fi
  BREVONIX_IN_NAMESPACE=1 exec unshare -n bash "$0" "$bin"
fi
ip link set lo up

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
head -c 32 /dev/urandom >"$work/key"
export BREVONIX_PAYLOAD_KEY_FILE="$work/key"

"$bin/tools/confserver/confserver" --bind 127.0.0.1 --key-file "$work/key" --no-commands \
  --log "$work/server.log" >/dev/null &
server=$!
for _ in $(seq 50); do grep -q '"ready"' "$work/server.log" 2>/dev/null && break; sleep 0.1; done

ann="Ann Lee/ann@example.org"
bob="Bob Roe/bob@example.org"
eve="Eve Poe/eve@example.org"
dan="Dan Fox/dan@example.org"

# One client: label, conference name, "IP Port", answer policy; its commands
# come on standard input.
client() {
  "$bin/tools/brevoclient/brevoclient" --server 127.0.0.1 --name "$2" --ip-port "$3" \
    --answer "$4" --run-ms 40000 | tee "$work/$1.out" | sed -u "s/^/[$1] /"
}

# Waits until the named clients are logged in.
logged_in() {
  for who in "$@"; do
    for _ in $(seq 100); do
      grep -q "event_server_connection 1" "$work/$who.out" 2>/dev/null && break
      sleep 0.1
    done
  done
}

client Bob "$bob" 7000 accept <<END &
wait "event_new_participant \"$eve\""
chat Hello from Bob
wait "Hello from Eve"
members
wait "event_leave_conference \"$ann\""
quit
END
client Eve "$eve" 8000 accept <<END &
wait "event_new_participant \"$bob\""
chat Hello from Eve
wait "Hello from Bob"
members
wait event_hangup
quit
END
client Dan "$dan" 9000 ask <<END &
sleep 3000
call "$ann"
wait event_call_failed
quit
END
logged_in Bob Eve Dan
client Ann "$ann" 6000 ask <<END
call "$bob"
wait "event_new_participant \"$bob\""
call "$eve"
wait "event_new_participant \"$eve\""
wait "Hello from Bob"
wait "Hello from Eve"
members
wait get_invitation_acception
refuse 0
sleep 500
hangup
sleep 500
quit
END
wait $(jobs -p | grep -vx "$server")
kill "$server"
echo "Messages the server took, in order (16 login, 27 look-up, 2 invitation, 13 acceptance,"
echo "14 refusal, 3 member entry, 35 link offer, 128 chat, 15 leave, 28 log-off):"
grep '"dir":"in"' "$work/server.log" | grep -o '"type":[0-9]*' | cut -d: -f2 | tr '\n' ' ' | fold -s -w 100
echo
