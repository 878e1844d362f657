#!/usr/bin/env bash
# Reconnection to the conference server without and under a flood of connects
# that never complete (3000 a second from 500 addresses at the client's
# port), through the checking and the unchecking server: ROUNDS runs of the
# hostile process test's flood case, its two times each, and whether the
# median under the flood stays within the median without it plus 1 s.
# Needs root (network namespaces).
#
#   bench/peerlink/connect_flood.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-5}
test=$build/tests/tools/hostile/hostile_attacks_process_test
status=0
for mode in Checking Unchecked; do
  out=$("$test" --gtest_filter="*AConnectFloodNeverDelaysTheServerLink/$mode" --gtest_repeat="$rounds" 2>&1 || true)
  times=$(printf '%s\n' "$out" | sed -n 's/^reconnection without and under the flood (ms): \([0-9-]*\) \([0-9-]*\)$/\1 \2/p')
  if [ -z "$times" ]; then
    echo "$mode: no figures"; printf '%s\n' "$out" | tail -20; status=1; continue
  fi
  printf '%s\n' "$times" | awk -v mode="$mode" '
    { base[NR] = $1; flood[NR] = $2 }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      for (i = 1; i <= NR; ++i) printf "%s run %d: %d ms without, %d ms under the flood\n", mode, i, base[i], flood[i]
      b = median(base, NR); f = median(flood, NR)
      printf "%s median: %d ms without, %d ms under the flood (%+d ms): %s\n", mode, b, f, f - b,
             (f >= 0 && f <= b + 1000) ? "within 1 s" : "OVER"
      exit !(f >= 0 && f <= b + 1000)
    }' || status=1
done
exit $status
