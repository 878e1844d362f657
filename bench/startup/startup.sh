#!/usr/bin/env bash
# Start-up of the program as a user meets it, on a virtual display with the
# local servers and the demo member of the main job (tools/demo.sh):
#   process start to the login view (no password stored),
#   process start to the main window (a saved login),
#   process start to the conference after a link on the command line (the
#   demo member joined and sends its camera).
# Each is the median of ROUNDS starts (default 5).
#
#   bench/startup/startup.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
BREVONIX_DEMO_MODE=startup BREVONIX_DEMO_ROUNDS=${2:-5} exec bash "$root/tools/demo.sh" "${1:-$root/build/release}"
