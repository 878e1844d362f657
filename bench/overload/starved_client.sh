#!/usr/bin/env bash
# A client on a starved processor in a conference of four with video and
# speech (tools/swarm/overload.py): its resident size and speech delay per
# 30 s before, during and after the overload, and the targets:
#   - resident size within 10 MB of its size before the overload;
#   - speech delay back within 200 ms of the unloaded figure within 10 s
#     after the overload ends;
#   - nothing of chat and files lost.
# As root (a network namespace of its own). --client runs another build of
# the client against the same peers (for a before-and-after comparison; two
# runs side by side want a core each: --client-cpu, and --other-cpus apart
# from both).
#
#   bench/overload/starved_client.sh [--build DIR] [--client PROGRAM] [--loops N]
#                                    [--pre S] [--overload S] [--after S]
#                                    [--client-cpu N] [--other-cpus LIST]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/release
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --client|--loops|--pre|--overload|--after|--keep|--json|--client-cpu|--other-cpus) args+=("$1" "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--client PROGRAM] [--loops N] [--pre S] [--overload S] [--after S]" \
            "[--client-cpu N] [--other-cpus LIST]" >&2
       exit 2 ;;
  esac
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$root/tools/swarm/overload.py" --build "$build" --pre 60 --overload 300 --after 300 --targets "${args[@]}"
