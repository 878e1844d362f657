#!/usr/bin/env bash
# Mouth-to-ear latency on real Qt audio devices (tools/audioloop/audioloop.sh)
# for each path, on the machine as it is and with every core kept busy:
# every run's analysis and stage breakdown, then a summary per path and case.
#
#   bench/audioloop/mouth_to_ear.sh [--build DIR] [--runs N] [--busy N]
#                                   [--paths "local server direct"] [--cases "idle loaded"]
#
# --busy: how many busy loops the loaded case runs (default: one per core
# it may use: under `taskset -c 2,3` two, on those cores with everything else).
# The conference paths (server, direct) need root for their network
# namespace. The load average before each run is printed with it: on a
# shared machine "idle" only means this script adds no load of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/release
runs=3
busy=$(nproc)
paths="local server direct"
cases="idle loaded"
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --paths) paths=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs N] [--busy N] [--paths \"local server direct\"] [--cases \"idle loaded\"]" >&2
       exit 2 ;;
  esac
done

loops=()
stop_loops() {
  for p in "${loops[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${loops[@]}"; do wait "$p" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT

out=$(mktemp -d /tmp/mouth_to_ear.XXXXXX)
summary=()
for c in $cases; do
  if [ "$c" = loaded ]; then
    for _ in $(seq "$busy"); do
      ( while :; do :; done ) &
      loops+=("$!")
    done
  fi
  for p in $paths; do
    case $p in
      local) args="--local" ;;
      server) args="--use-p2p 0" ;;
      direct) args="--use-p2p 1" ;;
      *) echo "unknown path $p" >&2; exit 2 ;;
    esac
    for r in $(seq "$runs"); do
      log=$out/$c-$p-$r.txt
      echo "=== $p, $c$([ "$c" = loaded ] && echo " ($busy busy loops on $(nproc) cores)"), run $r, load average $(cut -d' ' -f1-3 /proc/loadavg)"
      bash "$root/tools/audioloop/audioloop.sh" --build "$build" $args >"$log" 2>&1
      grep -vE '^stage_' "$log"
    done
    summary+=("$(awk -v p="$p" -v c="$c" '
      $1 == "latency_ms" { n++; l[n] = $2 }
      $1 == "envelope_correlation" { if (!e || $2 < e) e = $2 }
      $1 == "tracked_envelope_correlation" { if (!t || $2 < t) t = $2 }
      $1 == "glitches" { g += $2 }
      $1 == "playback_underruns" { u += $2 }
      END {
        if (!n) { printf "%-7s %-7s no result\n", p, c; exit }
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (l[j] < l[i]) { x = l[i]; l[i] = l[j]; l[j] = x }
        printf "%-7s %-7s runs %d  latency ms median %.1f (%.1f..%.1f)  envelope min %.3f  tracked min %.3f  glitches %d  underruns %d\n",
               p, c, n, l[int((n + 1) / 2)], l[1], l[n], e, t, g, u
      }' "$out"/$c-$p-*.txt)")
  done
  stop_loops
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "(runs kept in $out)"
